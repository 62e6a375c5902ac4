#pragma once
// Runs long library work without the interpreter lock. Nothing inside may touch a Python
// object; the lock is taken back on every path, exceptions included.

#include <utility>

#include "python/bind/python.hpp"

namespace zelvorin::bind {

template <class F>
auto without_gil(F&& work) -> decltype(work()) {
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { PyEval_RestoreThread(state); }
  } guard{PyEval_SaveThread()};
  return work();
}

}  // namespace zelvorin::bind
