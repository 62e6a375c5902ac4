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

// Holds back the events emitted on this thread while it lives, in emission order, so that work
// split over tasks can pass its events on in a fixed order instead of as the tasks finish.
// Scopes nest: the innermost one on a thread collects, and the one around it resumes when it
// ends. Events emitted on other threads (by tasks the held-back work spawns) are not held.
class Deferred {
 public:
  Deferred();
  ~Deferred();
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;

  // The events held so far, leaving none; emit them with `emit_all` when their turn comes.
  std::vector<Event> take() { return std::exchange(events_, {}); }

 private:
  friend void emit(Event event);

  std::vector<Event> events_;
  Deferred* outer_;
};

// emit() of each event in turn.
void emit_all(std::vector<Event> events);

}  // namespace zelvorin::log
