#pragma once
// TickClock: where the forwarding tasks get their periodic ticks. The program uses the steady
// clock; tests hand in a clock they advance by hand, so cadence is checked without waiting.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "platform/rt/detail/waker.hpp"

namespace morvalen::app::market_data {

// A periodic tick, usable as an rt::wait_any source. The first tick is due at once, later ones
// on the grid start + k * period; after a stall one is due at once. Only a wait arms a timer.
class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual bool poll_ready() const = 0;
  virtual void arm(const std::shared_ptr<rt::detail::Waker>& w) = 0;
  virtual void disarm(const std::shared_ptr<rt::detail::Waker>& w) = 0;
  // Takes the due tick (waits for it when none is due).
  virtual boost::asio::awaitable<void> tick() = 0;
  // Drops the ticks due and not taken (a task that wanted none): the next is the first grid
  // point from now.
  virtual void skip_missed() = 0;
};

class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual std::unique_ptr<TickSource> ticker(boost::asio::any_io_executor executor,
                                             std::chrono::steady_clock::duration period) = 0;
};

// The steady clock, shared by every task of the program.
std::shared_ptr<TickClock> steady_tick_clock();

}  // namespace morvalen::app::market_data
