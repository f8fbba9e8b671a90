#pragma once
// Runs a coroutine on a runtime from the test's thread and returns its result, failing the
// test instead of hanging when it does not end in time. ScopedTask owns a task the test spawned
// beside it (a fake peer's side), so that the task never outlives what it uses.

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "platform/rt/spawn.hpp"

namespace morvalen::rt::testing {

template <class T>
T run(Runtime& runtime, asio::awaitable<T> task,
      std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto h = spawn(runtime, std::move(task));
  auto r = h.wait_for(limit);
  if (!r) {
    ADD_FAILURE() << "task did not finish in time";
    h.abort();
    (void)h.wait();
    throw std::runtime_error("timeout");
  }
  if (!*r) {
    ADD_FAILURE() << "task failed: " << r->error();
    throw std::runtime_error(r->error());
  }
  if constexpr (!std::is_void_v<T>)
    return std::move(*r).value();
}

// A task the test spawned beside the one it runs. join() waits for its end with a bound that
// only a hang reaches; a task still running when its owner goes (the test stopped early) is
// aborted and waited for, so it never touches the test's locals or fixture after they are gone.
//
//   rt::testing::ScopedTask served(rt::spawn(runtime, serve_one()));
//   auto got = run(runtime, client());
//   auto server_side = served.join();
template <class T>
class ScopedTask {
 public:
  explicit ScopedTask(JoinHandle<T> h) : h_(std::move(h)) {}
  ScopedTask(const ScopedTask&) = delete;
  ScopedTask& operator=(const ScopedTask&) = delete;
  ~ScopedTask() {
    h_.abort();
    (void)h_.wait();
  }

  Result<T> join(std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto r = h_.wait_for(limit);
    if (r)
      return std::move(*r);
    ADD_FAILURE() << "task did not finish in time";
    h_.abort();
    return h_.wait();
  }

 private:
  JoinHandle<T> h_;
};

}  // namespace morvalen::rt::testing
