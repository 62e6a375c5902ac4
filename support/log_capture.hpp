#pragma once
// For tests: collects every log event emitted while it lives, then puts the previous sink
// back, so a test sees its own events and leaves the facade as it found it.

#include <vector>

#include "support/log.hpp"

namespace zelvorin::log {

class CapturedLog {
 public:
  CapturedLog() : previous_(set_sink([this](const Event& e) { events.push_back(e); })) {}
  ~CapturedLog() { set_sink(previous_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<Event> events;

 private:
  Sink previous_;
};

}  // namespace zelvorin::log
