#pragma once
// The store's small asynchronous runtime: a lazy coroutine task and a blocking wait.
//
// A Task does nothing until it is awaited or waited for; its frame lives on the heap, so a
// pending task may be handed to another thread. `co_await task` inside another task runs it
// and resumes the awaiting task when it finishes (symmetric transfer, no stack growth);
// `wait(std::move(task))` drives it to completion on the calling thread. No thread is ever
// started: an operation that must wait (for a store's lock, say) makes the driving thread
// sleep, and whichever thread resumes a suspended task carries it on.
//
//   Task<int> answer() { co_return 42; }
//   Task<int> twice() { co_return 2 * co_await answer(); }
//   int v = wait(twice());  // 84

#include <coroutine>
#include <exception>
#include <optional>
#include <semaphore>
#include <type_traits>
#include <utility>

#include "support/contract.hpp"

namespace zelvorin::vectordb {

template <class T>
class Task;

namespace task_detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  // Set by `wait`: released when a task nobody awaits finishes.
  std::binary_semaphore* finished = nullptr;
  std::exception_ptr failure;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) noexcept {
      PromiseBase& p = done.promise();
      if (p.continuation) return p.continuation;
      // Nothing may touch the frame after this release: the waiter destroys it.
      if (p.finished) p.finished->release();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }

  void unhandled_exception() noexcept { failure = std::current_exception(); }
  void rethrow_failure() const {
    if (failure) std::rethrow_exception(failure);
  }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    rethrow_failure();
    require(value.has_value(), "task finished without a value");
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() {}
  void take() { rethrow_failure(); }
};

}  // namespace task_detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = task_detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Awaiting runs the task and resumes the awaiter with its outcome.
  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle handle;
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle.promise().continuation = awaiting;
        return handle;
      }
      T await_resume() { return handle.promise().take(); }
    };
    require(static_cast<bool>(handle_), "awaited an empty task");
    return Awaiter{handle_};
  }

 private:
  friend struct task_detail::Promise<T>;
  template <class U>
  friend U wait(Task<U> task);

  explicit Task(Handle handle) : handle_(handle) {}

  Handle handle_;
};

namespace task_detail {
template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(Task<T>::Handle::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(Task<void>::Handle::from_promise(*this));
}
}  // namespace task_detail

// Drives the task to completion on the calling thread and returns its outcome (an exception
// thrown inside it is rethrown here). The thread sleeps whenever the task is suspended.
template <class T>
T wait(Task<T> task) {
  require(static_cast<bool>(task.handle_), "waited for an empty task");
  std::binary_semaphore finished(0);
  task.handle_.promise().finished = &finished;
  task.handle_.resume();
  finished.acquire();
  return task.handle_.promise().take();
}

}  // namespace zelvorin::vectordb
