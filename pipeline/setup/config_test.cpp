/*
 * Checks the configuration defaults and the ProjectionKind name functions: every variant name
 * round-trips through variant_index, each short name is refused by it, and an unknown name yields
 * a message listing every variant.
 */
#include "pipeline/setup/config.hpp"

#include <gtest/gtest.h>

namespace zelvorin::pipeline {
namespace {

TEST(PipelineConfig, DefaultsMatchTheirSubRecords) {
  const PipelineConfig config{};
  EXPECT_EQ(config.projection_kind, ProjectionKind::Pca);
  EXPECT_EQ(config.inner_sphere, InnerSphereConfig{});
  EXPECT_EQ(config.umap.seed, 2712847316u);
  EXPECT_EQ(config.spatial.exclusivity_samples, 30000u);
  EXPECT_EQ(config.min_category_size, 1u);
}

TEST(ProjectionKind, NamesRoundTripAndShortNamesAreRefused) {
  for (ProjectionKind kind : kProjectionKinds) {
    auto back = variant_index(variant_name(kind));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, kind);
    EXPECT_FALSE(variant_index(short_name(kind)).has_value());
  }
  EXPECT_EQ(variant_name(ProjectionKind::LaplacianEigenmap), "LaplacianEigenmap");
  EXPECT_EQ(short_name(ProjectionKind::UmapSphere), "umap_sphere");
}

TEST(ProjectionKind, UnknownVariantMessageListsEveryName) {
  auto result = variant_index("pca");
  ASSERT_FALSE(result.has_value());
  // The names are listed in code order, each in backquotes, after the rejected name.
  EXPECT_EQ(result.error(),
            "unknown variant `pca`, expected one of `Pca`, `KernelPca`, `LaplacianEigenmap`, "
            "`UmapSphere`");
}

}  // namespace
}  // namespace zelvorin::pipeline
