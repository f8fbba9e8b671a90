#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/rt/flag.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "platform/rt/wait_any.hpp"
#include "platform/rt/watch.hpp"

namespace morvalen::rt {
namespace {

using namespace std::chrono_literals;
using testing::run;

// Waits until the flag holds `want`; answers the index wait_any gave.
asio::awaitable<std::size_t> wait_for_value(Flag& flag, bool want, WatchReceiver<bool> stop) {
  auto is = flag.is(want);
  co_return co_await wait_any(stop, is);
}

template <class F>
bool eventually(F done) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit)
      return false;
    std::this_thread::sleep_for(50us);
  }
  return true;
}

TEST(Flag, AChangeWakesTheTaskWaitingForItAndASameValueSetDoesNot) {
  Runtime runtime;
  Flag flag(false);
  auto [stop_tx, stop_rx] = Watch<bool>(false);
  auto waiter = spawn(runtime, wait_for_value(flag, true, stop_rx));
  ASSERT_TRUE(eventually([&] { return flag.waiting() == 1; }));
  flag.store(false);
  flag = false;
  EXPECT_EQ(flag.exchange(false), false);
  EXPECT_FALSE(waiter.wait_for(20ms));
  EXPECT_EQ(flag.waiting(), 1u);
  flag = true;
  auto r = waiter.wait_for(10s);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, 1u);
  EXPECT_EQ(flag.waiting(), 0u);

  // Already holding the value: no wait, nothing parked.
  EXPECT_EQ(run(runtime, wait_for_value(flag, true, stop_rx)), 1u);
  EXPECT_EQ(flag.waiting(), 0u);
  EXPECT_TRUE(flag.exchange(false));
  EXPECT_FALSE(flag.load());
}

// A setter on another thread racing the task's waits: no change is lost, so the task sees
// every value it waits for.
TEST(Flag, NoChangeIsLostToARacingSetter) {
  Runtime runtime;
  Flag flag(false);
  auto [stop_tx, stop_rx] = Watch<bool>(false);
  constexpr int kRounds = 1000;
  Flag done_round(false);
  auto waiter = spawn(runtime, [&]() -> asio::awaitable<int> {
    int seen = 0;
    for (int k = 0; k < kRounds; ++k) {
      const bool want = k % 2 == 0;
      auto is = flag.is(want);
      (void)co_await wait_any(is);
      ++seen;
      done_round = want;
    }
    co_return seen;
  });
  for (int k = 0; k < kRounds; ++k) {
    const bool want = k % 2 == 0;
    flag = want;
    ASSERT_TRUE(eventually([&] { return done_round.load() == want; })) << k;
  }
  auto r = waiter.wait_for(10s);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, kRounds);
}

}  // namespace
}  // namespace morvalen::rt
