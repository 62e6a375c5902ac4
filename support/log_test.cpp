#include "support/log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelvorin::log {
namespace {

TEST(Log, EventsAreDroppedWithoutASinkAndDeliveredWithOne) {
  EXPECT_FALSE(enabled());
  emit({"t", Level::Warn, "dropped", {}});

  std::vector<Event> seen;
  set_sink([&](const Event& e) { seen.push_back(e); });
  EXPECT_TRUE(enabled());
  emit({"zelvorin_embed::kernel_pca", Level::Warn, "costly", {{"n", "2000"}}});
  Sink old = set_sink({});
  EXPECT_TRUE(old);
  EXPECT_FALSE(enabled());
  emit({"t", Level::Warn, "dropped again", {}});

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "zelvorin_embed::kernel_pca");
  EXPECT_EQ(seen[0].level, Level::Warn);
  ASSERT_EQ(seen[0].fields.size(), 1u);
  EXPECT_EQ(seen[0].fields[0].value, "2000");
}

}  // namespace
}  // namespace zelvorin::log
