/*
 * Tests the log facade: events reach a sink only while one is installed, and Deferred scopes hold
 * this thread's events until they are emitted again in a chosen order.
 */
#include "support/log.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/log_capture.hpp"

namespace zelvorin::log {
namespace {

// Relies on no sink being installed when the test starts.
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

std::vector<std::string> messages(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.message);
  return out;
}

// Inner takes only "b", and outer collects "a" and "c" around it. The other thread's event goes
// straight to the sink. Emitting second before first then gives b, a, c after "elsewhere".
TEST(Log, DeferredScopesHoldThisThreadsEventsUntilTheyAreEmittedInTheChosenOrder) {
  CapturedLog captured;
  std::vector<Event> first, second;
  {
    Deferred outer;
    emit({"t", Level::Warn, "a", {}});
    {
      Deferred inner;
      emit({"t", Level::Warn, "b", {}});
      second = inner.take();
    }
    emit({"t", Level::Warn, "c", {}});
    // Another thread is not held back by this one's scope.
    std::thread([] { emit({"t", Level::Warn, "elsewhere", {}}); }).join();
    first = outer.take();
  }
  EXPECT_EQ(messages(captured.events), std::vector<std::string>{"elsewhere"});
  EXPECT_EQ(messages(first), (std::vector<std::string>{"a", "c"}));
  emit_all(std::move(second));
  emit_all(std::move(first));
  emit({"t", Level::Warn, "after", {}});
  EXPECT_EQ(messages(captured.events), (std::vector<std::string>{"elsewhere", "b", "a", "c", "after"}));
}

}  // namespace
}  // namespace zelvorin::log
