/*
 * Tests the lazy coroutine task. A task must run only when awaited or waited for, nested awaits
 * must pass values back, and an exception must reach the waiter. Long await chains must finish,
 * and a pending task must be drivable on another thread.
 */
#include "vectordb/task.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zelvorin::vectordb {
namespace {

Task<int> count_run(int& runs, int value) {
  ++runs;
  co_return value;
}

Task<int> sum_of_two(int& runs) {
  const int a = co_await count_run(runs, 20);
  const int b = co_await count_run(runs, 22);
  co_return a + b;
}

Task<void> fail() {
  throw std::runtime_error("inside the task");
  co_return;
}

// Each level awaits the next, so deep(10'000) builds a chain of 10'001 frames; symmetric transfer
// keeps the test from overflowing the stack.
Task<std::string> deep(int depth) {
  if (depth == 0) co_return std::string("bottom");
  co_return co_await deep(depth - 1);
}

TEST(Task, RunsOnlyWhenDrivenAndNestsAwaits) {
  int runs = 0;
  Task<int> pending = sum_of_two(runs);
  EXPECT_EQ(runs, 0) << "a task is lazy";
  EXPECT_EQ(wait(std::move(pending)), 42);
  EXPECT_EQ(runs, 2);
}

TEST(Task, DroppedUnstartedTaskNeverRuns) {
  int runs = 0;
  { Task<int> dropped = count_run(runs, 1); }
  EXPECT_EQ(runs, 0);
}

TEST(Task, ExceptionReachesTheWaiter) { EXPECT_THROW(wait(fail()), std::runtime_error); }

TEST(Task, DeepAwaitChainsDoNotGrowTheStack) { EXPECT_EQ(wait(deep(10'000)), "bottom"); }

TEST(Task, PendingTaskMayBeWaitedOnAnotherThread) {
  int runs = 0;
  Task<int> pending = sum_of_two(runs);
  int result = 0;
  std::thread other([&] { result = wait(std::move(pending)); });
  other.join();
  EXPECT_EQ(result, 42);
}

}  // namespace
}  // namespace zelvorin::vectordb
