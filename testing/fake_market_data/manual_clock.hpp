#pragma once
// ManualClock: a tick clock that moves only when a test advances it, so the forwarding tasks'
// cadence is checked item by item without waiting on real time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "app/market_data/tick_clock.hpp"

namespace morvalen::testing {

class ManualClock final : public app::market_data::TickClock {
 public:
  using duration = std::chrono::steady_clock::duration;

  std::unique_ptr<app::market_data::TickSource> ticker(boost::asio::any_io_executor executor,
                                                       duration period) override;

  // Moves time forward and wakes every task whose tick fell due; answers how many of the
  // tasks waiting for a tick have one due now.
  std::size_t advance(duration by);
  duration now() const;

  // Ticks taken so far by all tickers of this clock.
  std::size_t ticks_taken() const;
  // Waits (plain thread) until at least `count` ticks were taken; false on time-out.
  bool wait_ticks_taken(std::size_t count, std::chrono::milliseconds timeout) const;
  // Tasks waiting for a tick of this clock now (a quiet task waits for none).
  std::size_t waiting() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

struct ManualClock::Core {
  struct Waiter {
    std::shared_ptr<rt::detail::Waker> waker;
    duration due;
  };
  mutable std::mutex m;
  mutable std::condition_variable taken_cv;
  duration now{0};
  std::size_t taken = 0;
  std::vector<Waiter> waiters;
};

}  // namespace morvalen::testing
