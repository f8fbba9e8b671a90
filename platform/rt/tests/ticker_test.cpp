#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/rt/spawn.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "platform/rt/ticker.hpp"

namespace morvalen::rt {
namespace {

using namespace std::chrono_literals;
using testing::run;
using Clock = std::chrono::steady_clock;

TEST(Ticker, FollowingTickStaysOnTheGrid) {
  const Clock::time_point t0{};
  struct Case {
    Clock::duration now;
    Clock::duration next;
  };
  // Period 100 ms, tick due at t0.
  for (auto c : {Case{0ms, 100ms}, Case{1ms, 100ms}, Case{99ms, 100ms}, Case{100ms, 200ms},
                 Case{350ms, 400ms}, Case{1001ms, 1100ms}}) {
    EXPECT_EQ(Ticker::following(t0, t0 + c.now, 100ms), t0 + c.next)
        << "now=" << std::chrono::duration_cast<std::chrono::milliseconds>(c.now).count();
  }
  // Called before the tick is due (cannot happen from tick(), kept sane anyway).
  EXPECT_EQ(Ticker::following(t0 + 100ms, t0, 100ms), t0 + 200ms);
  EXPECT_THROW(Ticker(asio::system_executor(), 0ms), std::invalid_argument);
}

TEST(Ticker, FirstTickAtOnceAndMissedTicksSkipped) {
  Runtime runtime;
  run(runtime, []() -> asio::awaitable<void> {
    const auto period = 100ms;
    auto start = Clock::now();
    Ticker ticker(co_await asio::this_coro::executor, period);
    co_await ticker.tick();
    EXPECT_LT(Clock::now() - start, period);  // at once
    co_await ticker.tick();
    EXPECT_GE(Clock::now() - start, period);

    // Stall for several periods: one tick comes at once, then the grid resumes, no burst.
    auto grid = ticker.next_tick();
    std::this_thread::sleep_for(3 * period + period / 2);
    auto stalled = Clock::now();
    co_await ticker.tick();
    EXPECT_LT(Clock::now() - stalled, period / 2);
    auto next = ticker.next_tick();
    EXPECT_EQ((next - grid) % period, Clock::duration::zero());  // on the grid
    EXPECT_GT(next, stalled);                                    // skipped, not owed
    EXPECT_LE(next - stalled, period);
    co_await ticker.tick();
    EXPECT_GE(Clock::now(), next);
  }());
}

}  // namespace
}  // namespace morvalen::rt
