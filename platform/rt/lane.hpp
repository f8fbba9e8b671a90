#pragma once
// The runtime's lane: a second io_context run by one thread of its own, for a pipeline of tasks
// that hand items to each other thousands of times a second (a depth feed: its socket, its
// decoding, its book). On one thread a hand-off is a push onto that thread's queue; on the
// shared workers each one wakes a parked worker. The lane starts with its first task and stops
// with the runtime. Nothing on the lane may block: that stalls every task on it.
//
//   rt::spawn_on_lane(runtime, feed(rx));   // like rt::spawn, and the same JoinHandle
//   rt::spawn_on_lane(feed(rx));            // on the current runtime
// A task on the lane sees Runtime::current(); rt::spawn and rt::spawn_blocking from it go to
// the shared workers and the pool as usual.

#include <boost/asio/io_context.hpp>

#include "platform/rt/spawn.hpp"

namespace morvalen::rt {

namespace detail {

// The lane of `runtime`, started on first use.
asio::io_context& lane_context(Runtime& runtime);

// One thread runs every handler of the lane in turn: its executor is already a strand.
template <class T, class Body>
JoinHandle<T> start_lane_task(Runtime& runtime, Body body) {
  return start_task_on<T>(lane_context(runtime).get_executor(), std::move(body));
}

}  // namespace detail

template <class T>
JoinHandle<T> spawn_on_lane(Runtime& runtime, asio::awaitable<T> task) {
  return detail::start_lane_task<T>(runtime,
                                    detail::AwaitableBody<asio::awaitable<T>>{std::move(task)});
}

// f() must return an asio::awaitable; f is kept alive until the task ends.
template <class F>
requires std::invocable<F&>
auto spawn_on_lane(Runtime& runtime, F f) {
  using T = typename detail::AwaitableValue<std::invoke_result_t<F&>>::type;
  return detail::start_lane_task<T>(runtime, std::move(f));
}

// On the current runtime; throws std::logic_error outside of one.
template <class T>
JoinHandle<T> spawn_on_lane(asio::awaitable<T> task) {
  return spawn_on_lane(detail::current_runtime(), std::move(task));
}
template <class F>
requires std::invocable<F&>
auto spawn_on_lane(F f) {
  return spawn_on_lane(detail::current_runtime(), std::move(f));
}

}  // namespace morvalen::rt
