#pragma once
// Ticker: a periodic timer for one task. The first tick is at once; later ticks keep to the
// grid start + k * period. After a stall, one tick fires at once and the next keeps to the
// grid: missed ticks are skipped, never fired in a burst. A task that waits for a tick only
// now and then calls skip_missed() when it wants one again, so it does not get one at once.
//
//   rt::Ticker ticker(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
//   for (;;) { co_await ticker.tick(); emit(); }

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/rt/detail/waker.hpp"

namespace morvalen::rt {

class Ticker {
 public:
  using clock = std::chrono::steady_clock;

  // Throws std::invalid_argument for a period that is not positive.
  Ticker(asio::any_io_executor executor, clock::duration period);

  // Waits for the next tick (none when it is already due).
  asio::awaitable<void> tick();

  // Drops the ticks that fell due and were not taken: the next is the first grid point from now.
  void skip_missed();

  clock::time_point next_tick() const noexcept { return next_; }
  clock::duration period() const noexcept { return period_; }

  // The tick after one due at `due`, seen at `now`: the first grid point after `now`.
  static clock::time_point following(clock::time_point due, clock::time_point now,
                                     clock::duration period);
  // The first grid point at or after `now`, the grid running through `due`.
  static clock::time_point first_at_or_after(clock::time_point due, clock::time_point now,
                                             clock::duration period);

  // Source hooks for rt::wait_any (wait_any.hpp): ready when a tick is due; then tick() does
  // not wait. The timer stays set between waits, so a task woken often by its other sources
  // does not set and cancel it each time.
  bool poll_ready() const;
  void arm(const std::shared_ptr<detail::Waker>& w);
  void disarm(const std::shared_ptr<detail::Waker>& w);

 private:
  // What the timer's handler shares with the ticker.
  struct Armed {
    std::mutex m;
    std::shared_ptr<detail::Waker> waiter;
    bool set = false;  // a wait for `at` is outstanding
    clock::time_point at;
    std::uint64_t generation = 0;
  };

  asio::steady_timer timer_;
  clock::duration period_;
  clock::time_point next_;
  std::shared_ptr<Armed> armed_ = std::make_shared<Armed>();
};

// Waits `duration` from a task; cancellable by abort.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace morvalen::rt
