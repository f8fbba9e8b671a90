#pragma once
// JoinHandle<T>: the handle of a spawned task (spawn.hpp). Dropping it detaches the task.
//
//   auto h = rt::spawn(runtime, streamer());
//   h.abort();                                   // cancel at the next suspension point
//   Result<void> r = co_await h.join();          // inside a task
//   auto r = h.wait_for(std::chrono::seconds(10));   // plain thread; empty when time ran out
//   Result<void> r = h.wait();                   // plain thread, no time limit
//
// A task that threw yields "Task join error: <what()>"; an aborted task yields
// "Task join error: task was cancelled". The result can be taken once; later joins report
// "Task join error: result already taken".

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/rt/detail/waker.hpp"
#include "platform/rt/join_error.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::rt {

namespace detail {

template <class T>
struct TaskState {
  std::mutex m;
  std::condition_variable done_cv;
  bool finished = false;
  bool taken = false;
  std::optional<Result<T>> result;
  std::vector<std::shared_ptr<Waker>> joiners;
  std::atomic<bool> abort_requested{false};
  asio::cancellation_signal signal;  // emitted only on the task's strand
  asio::any_io_executor strand;      // while the task runs

  void finish(Result<T> r) {
    std::vector<std::shared_ptr<Waker>> wake;
    {
      std::lock_guard lock(m);
      if (finished)
        return;
      finished = true;
      result.emplace(std::move(r));
      wake.swap(joiners);
      strand = {};  // a handle may outlive the runtime; its strand may not
    }
    done_cv.notify_all();
    for (auto& w : wake)
      w->notify();
  }

  // Under m, once finished.
  Result<T> take_locked() {
    if (taken)
      return err(join_error_text("result already taken"));
    taken = true;
    Result<T> r = std::move(*result);
    result.reset();
    return r;
  }
};

}  // namespace detail

template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;

  bool valid() const noexcept { return state_ != nullptr; }

  // Asks the task to stop: it is cancelled at its next suspension point (the awaited operation
  // completes with operation_aborted, which unwinds the task). No effect once it has finished.
  // Callable from any thread.
  void abort() {
    if (!state_)
      return;
    asio::any_io_executor strand;
    {
      std::lock_guard lock(state_->m);
      if (state_->finished)
        return;
      state_->abort_requested = true;
      strand = state_->strand;
    }
    asio::post(strand, [s = state_] {
      {
        std::lock_guard lock(s->m);
        if (s->finished)
          return;
      }
      s->signal.emit(asio::cancellation_type::terminal);
    });
  }

  bool is_finished() const {
    if (!state_)
      return true;
    std::lock_guard lock(state_->m);
    return state_->finished;
  }

  // Waits for the task's end, from a coroutine.
  asio::awaitable<Result<T>> join() {
    auto s = state_;
    if (!s)
      co_return err(join_error_text("no task"));
    for (;;) {
      auto w = std::make_shared<detail::Waker>();
      {
        std::lock_guard lock(s->m);
        if (s->finished)
          co_return s->take_locked();
        s->joiners.push_back(w);
      }
      co_await w->wait();
    }
  }

  // Waits at most `timeout` from a coroutine; empty when the task is still running.
  asio::awaitable<std::optional<Result<T>>> join_for(std::chrono::steady_clock::duration timeout) {
    auto s = state_;
    if (!s)
      co_return Result<T>(err(join_error_text("no task")));
    auto w = std::make_shared<detail::Waker>();
    {
      std::lock_guard lock(s->m);
      if (s->finished)
        co_return s->take_locked();
      s->joiners.push_back(w);
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    timer.async_wait([w](boost::system::error_code) { w->notify(); });
    co_await w->wait();
    timer.cancel();
    std::lock_guard lock(s->m);
    if (!s->finished)
      co_return std::nullopt;
    co_return s->take_locked();
  }

  // Blocks the calling thread until the task ends. For plain threads and blocking-pool jobs,
  // never for a runtime worker.
  Result<T> wait() {
    if (!state_)
      return err(join_error_text("no task"));
    std::unique_lock lock(state_->m);
    state_->done_cv.wait(lock, [&] { return state_->finished; });
    return state_->take_locked();
  }

  // Blocks the calling thread at most `timeout`; empty when the task is still running. For
  // plain threads and blocking-pool jobs, never for a runtime worker.
  std::optional<Result<T>> wait_for(std::chrono::steady_clock::duration timeout) {
    if (!state_)
      return Result<T>(err(join_error_text("no task")));
    std::unique_lock lock(state_->m);
    if (!state_->done_cv.wait_for(lock, timeout, [&] { return state_->finished; }))
      return std::nullopt;
    return state_->take_locked();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace morvalen::rt
