#pragma once
// spawn: starts a coroutine as a task of the runtime, on its own strand, and returns its
// JoinHandle (join_handle.hpp); ignore the handle to run it detached.
//
//   rt::spawn(runtime, forward_trades(rx));                        // an awaitable
//   auto h = rt::spawn(runtime, [rx = std::move(rx)]() mutable -> asio::awaitable<void> {
//     while (auto item = co_await rx.recv()) use(*item);
//   });                                                            // a callable: its captures
//                                                                  // live as long as the task
// A task that catches exceptions must rethrow system_error(operation_aborted), or abort()
// cannot stop it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <concepts>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/rt/join_handle.hpp"
#include "platform/rt/runtime.hpp"

namespace morvalen::rt {

namespace detail {

template <class A>
struct AwaitableValue;
template <class T, class E>
struct AwaitableValue<asio::awaitable<T, E>> {
  using type = T;
};

// Finishes the task as cancelled when the task's frame is destroyed before it ran to its end
// (the runtime shut down, or the abort came before the first step).
template <class T>
class TaskCompletion {
 public:
  explicit TaskCompletion(std::shared_ptr<TaskState<T>> s) : state_(std::move(s)) {}
  TaskCompletion(TaskCompletion&& o) noexcept : state_(std::move(o.state_)) {}
  TaskCompletion& operator=(TaskCompletion&&) = delete;
  ~TaskCompletion() {
    if (state_)
      state_->finish(err(join_error_text(kCancelledText)));
  }
  TaskState<T>& state() { return *state_; }
  void finish(Result<T> r) {
    state_->finish(std::move(r));
    state_.reset();
  }

 private:
  std::shared_ptr<TaskState<T>> state_;
};

template <class T, class Body>
asio::awaitable<void> run_task(TaskCompletion<T> done, Body body) {
  std::optional<Body> owned(std::move(body));
  std::optional<Result<T>> r;
  try {
    if (done.state().abort_requested) {
      r.emplace(err(join_error_text(kCancelledText)));
    } else if constexpr (std::is_void_v<T>) {
      co_await (*owned)();
      r.emplace();
    } else {
      r.emplace(std::in_place, co_await (*owned)());
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted && done.state().abort_requested)
      r.emplace(err(join_error_text(kCancelledText)));
    else
      r.emplace(err(join_error_text(e.what())));
  } catch (...) {
    r.emplace(err(join_error_from_current_exception()));
  }
  // What the task owns (its captures: channel ends, handles) dies before its end is reported.
  owned.reset();
  done.finish(std::move(*r));
}

// The function co_spawn keeps until the task's frames are all gone. It holds the task state,
// whose cancellation signal must outlive the cancellation state that asio parks in it.
// Dropping it last, it also empties the signal's slot, which holds a copy of the strand that
// must not outlive the runtime.
template <class T>
struct Launch {
  Launch(std::shared_ptr<TaskState<T>> k, asio::awaitable<void> r)
      : keep(std::move(k)), run(std::move(r)) {}
  Launch(Launch&& o) noexcept : keep(std::move(o.keep)), run(std::move(o.run)) {}
  Launch& operator=(Launch&&) = delete;
  ~Launch() {
    if (keep)
      keep->signal.slot().clear();
  }
  asio::awaitable<void> operator()() { return std::move(run); }

  std::shared_ptr<TaskState<T>> keep;
  asio::awaitable<void> run;
};

// Starts `body` on `strand`, which runs the task's handlers one at a time.
template <class T, class Body>
JoinHandle<T> start_task_on(asio::any_io_executor strand, Body body) {
  auto state = std::make_shared<TaskState<T>>();
  state->strand = strand;
  asio::co_spawn(strand, Launch<T>(state, run_task<T>(TaskCompletion<T>(state), std::move(body))),
                 asio::bind_cancellation_slot(state->signal.slot(), asio::detached));
  return JoinHandle<T>(std::move(state));
}

template <class T, class Body>
JoinHandle<T> start_task(Runtime& runtime, Body body) {
  return start_task_on<T>(asio::make_strand(runtime.context()), std::move(body));
}

template <class A>
struct AwaitableBody {
  A a;
  A operator()() { return std::move(a); }
};

inline Runtime& current_runtime() {
  Runtime* runtime = Runtime::current();
  if (!runtime)
    throw std::logic_error("spawn called outside of a runtime thread");
  return *runtime;
}

}  // namespace detail

template <class T>
JoinHandle<T> spawn(Runtime& runtime, asio::awaitable<T> task) {
  return detail::start_task<T>(runtime, detail::AwaitableBody<asio::awaitable<T>>{std::move(task)});
}

// f() must return an asio::awaitable; f is kept alive until the task ends.
template <class F>
requires std::invocable<F&>
auto spawn(Runtime& runtime, F f) {
  using T = typename detail::AwaitableValue<std::invoke_result_t<F&>>::type;
  return detail::start_task<T>(runtime, std::move(f));
}

// On the current runtime; throws std::logic_error outside of one.
template <class T>
JoinHandle<T> spawn(asio::awaitable<T> task) {
  return spawn(detail::current_runtime(), std::move(task));
}
template <class F>
requires std::invocable<F&>
auto spawn(F f) {
  return spawn(detail::current_runtime(), std::move(f));
}

}  // namespace morvalen::rt
