#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/rt/bounded.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "platform/rt/ticker.hpp"
#include "platform/rt/wait_any.hpp"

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

TEST(Ticker, FirstGridPointAtOrAfter) {
  const Clock::time_point t0{};
  struct Case {
    Clock::duration now;
    Clock::duration first;
  };
  // Period 100 ms, grid through t0.
  for (auto c : {Case{-50ms, 0ms}, Case{0ms, 0ms}, Case{1ms, 100ms}, Case{100ms, 100ms},
                 Case{101ms, 200ms}, Case{2040ms, 2100ms}}) {
    EXPECT_EQ(Ticker::first_at_or_after(t0, t0 + c.now, 100ms), t0 + c.first)
        << "now=" << std::chrono::duration_cast<std::chrono::milliseconds>(c.now).count();
  }
}

// A task that wanted no tick for a while: the ticks due meanwhile are dropped, and the next
// one keeps to the grid instead of coming at once.
TEST(Ticker, SkippingMissedTicksKeepsTheGrid) {
  Runtime runtime;
  run(runtime, []() -> asio::awaitable<void> {
    const auto period = 100ms;
    Ticker ticker(co_await asio::this_coro::executor, period);
    const auto grid = ticker.next_tick();
    co_await ticker.tick();
    std::this_thread::sleep_for(2 * period + period / 2);
    EXPECT_TRUE(ticker.poll_ready());
    const auto before = Clock::now();
    ticker.skip_missed();
    const auto after = Clock::now();
    const auto next = ticker.next_tick();
    EXPECT_EQ((next - grid) % period, Clock::duration::zero());
    EXPECT_GE(next, before);
    EXPECT_LT(next - after, period);
    co_await ticker.tick();
    EXPECT_GE(Clock::now(), next);
  }());
}

TEST(Ticker, FirstTickAtOnceAndMissedTicksSkipped) {
  Runtime runtime;
  run(runtime, []() -> asio::awaitable<void> {
    const auto period = 100ms;
    auto start = Clock::now();
    Ticker ticker(co_await asio::this_coro::executor, period);
    // Due at once: the first wait does not wait, however late the task gets to it.
    EXPECT_GE(ticker.next_tick(), start);
    EXPECT_LE(ticker.next_tick(), Clock::now());
    co_await ticker.tick();
    co_await ticker.tick();
    EXPECT_GE(Clock::now() - start, period);

    // Stall for several periods: one tick comes at once, then the grid resumes, no burst.
    auto grid = ticker.next_tick();
    std::this_thread::sleep_for(3 * period + period / 2);
    auto stalled = Clock::now();
    EXPECT_TRUE(ticker.poll_ready());  // the tick comes at once
    co_await ticker.tick();
    const auto after = Clock::now();
    auto next = ticker.next_tick();
    EXPECT_EQ((next - grid) % period, Clock::duration::zero());  // on the grid
    EXPECT_GT(next, stalled);                                    // skipped, not owed
    EXPECT_LE(next - after, period);
    co_await ticker.tick();
    EXPECT_GE(Clock::now(), next);
  }());
}

asio::awaitable<void> feed_every_ms(BoundedSender<int> tx, int count) {
  for (int k = 0; k < count; ++k) {
    co_await sleep_for(1ms);
    auto sent = co_await tx.send(k);
    if (!sent)
      co_return;
  }
}

// A task woken again and again by another source between ticks: each wait arms the ticker and
// each wake disarms it, and the tick still comes on its grid, once per period. Also after a
// tick taken while no wait was armed.
TEST(Ticker, ManyWaitsBetweenTicksStillWakeAtTheTick) {
  Runtime runtime;
  run(runtime, []() -> asio::awaitable<void> {
    // Wide enough that a loaded machine, which wakes the task late, still wakes it before the next.
    const auto period = 500ms;
    auto ex = co_await asio::this_coro::executor;
    Ticker ticker(ex, period);
    co_await ticker.tick();
    Bounded<int> items(4);
    // More than the loop can take: a closed feed would win every wait.
    auto feeder = spawn(feed_every_ms(items.tx, 100'000));
    int received = 0;
    int ticks = 0;
    auto last_grid = ticker.next_tick();
    // A loaded machine wakes the feeder late: more ticks go by before enough items are in.
    while (ticks < 3 || (received <= 10 && ticks < 100)) {
      const std::size_t ready = co_await wait_any(items.rx, ticker);
      if (ready == 0) {
        if (items.rx.try_recv())
          ++received;
        continue;
      }
      const auto due = ticker.next_tick();
      co_await ticker.tick();
      EXPECT_GE(Clock::now(), due);
      EXPECT_LT(Clock::now() - due, period);  // this tick, not a later one
      EXPECT_EQ(due - last_grid, ticks == 0 ? Clock::duration::zero() : period);
      last_grid = due;
      ++ticks;
    }
    EXPECT_GT(received, 10);
    // Past a tick that fell due while nothing waited, the next wait sees it at once, and the
    // one after waits for the grid again.
    std::this_thread::sleep_for(period + period / 4);
    EXPECT_TRUE(ticker.poll_ready());  // so the wait does not wait
    const std::size_t first = co_await wait_any(ticker);
    EXPECT_EQ(first, 0u);
    co_await ticker.tick();
    const auto due = ticker.next_tick();
    const std::size_t second = co_await wait_any(ticker);
    EXPECT_EQ(second, 0u);
    EXPECT_GE(Clock::now(), due);
    feeder.abort();
  }());
}

}  // namespace
}  // namespace morvalen::rt
