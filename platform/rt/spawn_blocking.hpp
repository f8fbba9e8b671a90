#pragma once
// spawn_blocking: runs a blocking call on the runtime's blocking pool and awaits its result.
// The result is f's value, or the error "Task join error: <what()>" when f throws.
//
//   auto call = [broker] { return broker.positions(); };   // name it first (see below)
//   Result<Positions> r = co_await rt::spawn_blocking(std::move(call));
//
// g++ 12 destroys a lambda or brace-initialised aggregate temporary twice when it is written
// inside a co_await expression (co_await spawn_blocking([p] {...})): a double free when its
// members own memory. Build such a value in a statement of its own, as above; captureless and
// [&] lambdas are not affected. The same holds for every co_await (channel.hpp).
//
// f must own what it uses (capture by value). Aborting the awaiting task resumes it at once
// with cancellation; f still runs to its end on the pool and its result is dropped.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/rt/blocking_pool.hpp"
#include "platform/rt/detail/waker.hpp"
#include "platform/rt/join_error.hpp"
#include "platform/rt/result.hpp"
#include "platform/rt/runtime.hpp"

namespace morvalen::rt {

namespace detail {

template <class F, class R = std::invoke_result_t<F&>>
Result<R> run_catching(F& f) {
  try {
    if constexpr (std::is_void_v<R>) {
      f();
      return Result<void>();
    } else {
      return Result<R>(std::in_place, f());
    }
  } catch (...) {
    return err(join_error_from_current_exception());
  }
}

template <class R>
struct BlockingCall {
  std::shared_ptr<Waker> done = std::make_shared<Waker>();
  std::optional<Result<R>> result;
};

}  // namespace detail

// f is taken by value: the awaitable may be awaited after the caller's temporaries are gone.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<Result<R>> spawn_blocking(BlockingPool& pool, F f) {
  auto call = std::make_shared<detail::BlockingCall<R>>();
  bool queued = pool.submit([call, fn = std::move(f)]() mutable {
    {
      // The captures die before the waiter wakes, so what it shared with f is its own again.
      F job = std::move(fn);
      call->result.emplace(detail::run_catching(job));
    }
    call->done->notify();
  });
  if (!queued)
    co_return err(join_error_text("runtime is shutting down"));
  co_await call->done->wait();
  co_return std::move(*call->result);
}

template <class F>
auto spawn_blocking(Runtime& runtime, F f) {
  return spawn_blocking(runtime.blocking_pool(), std::move(f));
}

// Uses the current runtime; throws std::logic_error outside of one.
template <class F>
auto spawn_blocking(F f) {
  Runtime* runtime = Runtime::current();
  if (!runtime)
    throw std::logic_error("spawn_blocking called outside of a runtime thread");
  return spawn_blocking(runtime->blocking_pool(), std::move(f));
}

}  // namespace morvalen::rt
