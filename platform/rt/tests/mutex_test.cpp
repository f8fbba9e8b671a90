#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/rt/async_mutex.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/spawn_blocking.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "platform/rt/ticker.hpp"

namespace morvalen::rt {
namespace {

using namespace std::chrono_literals;

struct Counter {
  long value = 0;
  int inside = 0;  // guards held at once; must never exceed 1
  int max_inside = 0;
};

TEST(AsyncMutex, ExclusiveUnderContentionFromTasksAndPoolThreads) {
  Runtime runtime({.worker_threads = 4});
  AsyncMutex<Counter> m;
  constexpr int kRounds = 200;
  auto touch = [](Counter& c) {
    ++c.inside;
    c.max_inside = std::max(c.max_inside, c.inside);
    ++c.value;
    --c.inside;
  };
  std::vector<JoinHandle<void>> tasks;
  for (int t = 0; t < 6; ++t)
    tasks.push_back(spawn(runtime, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto g = co_await m.lock();
        touch(*g);
        if (i % 16 == 0)
          co_await sleep_for(0ms);  // suspend while holding it
      }
    }));
  for (int t = 0; t < 3; ++t)
    tasks.push_back(spawn(runtime, [&]() -> asio::awaitable<void> {
      auto r = co_await spawn_blocking([&] {
        for (int i = 0; i < kRounds; ++i) {
          auto g = m.blocking_lock();
          touch(*g);
        }
      });
      EXPECT_TRUE(r);
    }));
  std::thread plain([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto g = m.blocking_lock();
      touch(*g);
    }
  });
  for (auto& h : tasks) {
    auto r = h.wait_for(30s);
    ASSERT_TRUE(r && *r);
  }
  plain.join();
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->value, 10L * kRounds);
  EXPECT_EQ((*g)->max_inside, 1);
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
  Runtime runtime;
  AsyncMutex<std::vector<int>> m;
  auto first = m.try_lock();
  ASSERT_TRUE(first);
  std::vector<JoinHandle<void>> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.push_back(spawn(runtime, [&m, i]() -> asio::awaitable<void> {
      auto g = co_await m.lock();
      g->push_back(i);
    }));
    // Let waiter i park before the next one arrives.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (m.waiting() < static_cast<std::size_t>(i + 1) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(m.waiting(), static_cast<std::size_t>(i + 1));
  }
  EXPECT_FALSE(m.try_lock());
  first->release();
  for (auto& h : waiters)
    ASSERT_TRUE(h.wait_for(10s));
  EXPECT_EQ(*m.blocking_lock(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncMutex, AnAbortedWaiterDoesNotKeepTheLock) {
  Runtime runtime;
  AsyncMutex<int> m(0);
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  auto waiter = spawn(runtime, [&]() -> asio::awaitable<void> {
    auto g = co_await m.lock();
    ++*g;
  });
  EXPECT_FALSE(waiter.wait_for(20ms));
  waiter.abort();
  EXPECT_EQ(waiter.wait_for(10s)->error(), "Task join error: task was cancelled");
  held->release();
  auto again = m.try_lock();
  ASSERT_TRUE(again);  // the lock went back, not to the dead waiter
  EXPECT_EQ(**again, 0);
}

}  // namespace
}  // namespace morvalen::rt
