#pragma once
// Runs a coroutine on a runtime from the test's thread and returns its result, failing the
// test instead of hanging when it does not end in time.

#include <gtest/gtest.h>

#include <chrono>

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

}  // namespace morvalen::rt::testing
