#pragma once
// A tiny structured logging facade: library code emits events (target, level, message,
// named fields); nothing is printed unless a sink is installed. The module installs none,
// so events are dropped; tests install a capturing sink.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zelvorin::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
  std::string name;
  std::string value;  // the value's plain text form
};

struct Event {
  std::string target;
  Level level;
  std::string message;
  std::vector<Field> fields;
};

using Sink = std::function<void(const Event&)>;

// Installs `sink` for the whole process (an empty function removes it); returns the old one.
Sink set_sink(Sink sink);

// True when a sink is installed, so callers can skip building fields nobody reads.
bool enabled();

void emit(Event event);

}  // namespace zelvorin::log
