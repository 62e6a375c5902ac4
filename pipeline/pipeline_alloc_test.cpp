// A build holds one copy of its corpus: the rows are moved in, read in place by every stage
// and released when the build ends. This binary links the allocation probe, which replaces the
// global allocation functions; it is kept apart from the other tests for that.

#include <gtest/gtest.h>

#include <optional>

#include "pipeline/pipeline.hpp"
#include "pipeline/test_corpus.hpp"
#include "support/alloc_probe.hpp"

namespace zelvorin::pipeline {
namespace {

// The default projection at a typical embedding width. (Kernel PCA needs its n x n kernel
// matrix whatever the build does, so it is not held to this bound.)
TEST(PipelineBuildMemory, PeakStaysWithinThreeTimesTheInputRows) {
  testing::Corpus corpus = testing::clustered(6, 300, 384);
  const std::size_t input_bytes = corpus.embeddings.size() * corpus.embeddings.front().size() * sizeof(double);
  std::optional<Pipeline> built;
  const std::size_t peak = zelvorin::testing::peak_bytes_while([&] {
    auto result =
        Pipeline::with_config(std::move(corpus.labels), std::move(corpus.embeddings), testing::quick_config());
    ASSERT_TRUE(result.has_value()) << result.error().message();
    built.emplace(std::move(*result));
  });
  EXPECT_LE(peak, 3 * input_bytes) << "peak " << peak << " bytes for " << input_bytes << " bytes of rows";
}

}  // namespace
}  // namespace zelvorin::pipeline
