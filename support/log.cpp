/*
 * Keeps one process-wide log sink and a per-thread deferral scope. set_sink swaps the sink under a
 * mutex and mirrors its presence in an atomic flag that enabled() reads without locking. emit
 * either appends the event to this thread's innermost Deferred, or copies the sink pointer under
 * the lock and calls it.
 */
#include "support/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace zelvorin::log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;
std::atomic<bool> has_sink{false};
thread_local Deferred* deferred = nullptr;

}  // namespace

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex);
  Sink previous = current_sink ? *current_sink : Sink{};
  has_sink = static_cast<bool>(sink);
  current_sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  return previous;
}

bool enabled() { return has_sink.load(std::memory_order_relaxed); }

void emit(Event event) {
  if (!enabled()) return;
  if (deferred != nullptr) {
    deferred->events_.push_back(std::move(event));
    return;
  }
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = current_sink;
  }
  // The sink runs outside the lock, so it may log or swap sinks itself.
  if (sink) (*sink)(event);
}

// Each scope remembers the one it displaced and restores it on destruction, so scopes must end in
// reverse order.
Deferred::Deferred() : outer_(std::exchange(deferred, this)) {}

Deferred::~Deferred() { deferred = outer_; }

void emit_all(std::vector<Event> events) {
  for (Event& event : events) emit(std::move(event));
}

}  // namespace zelvorin::log
