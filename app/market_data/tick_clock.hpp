#pragma once
// TickClock: where the forwarding tasks get their periodic ticks. The program uses the steady
// clock; tests hand in a clock they advance by hand, so cadence is checked without waiting.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "platform/rt/detail/waker.hpp"

namespace morvalen::app::market_data {

// A periodic tick, usable as an rt::wait_any source. The first tick is due at once, each later
// one a period after the last was taken: after a quiet spell with no wait for a tick, one is
// due at once, and two are never closer than a period. Only a wait arms a timer.
class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual bool poll_ready() const = 0;
  virtual void arm(const std::shared_ptr<rt::detail::Waker>& w) = 0;
  virtual void disarm(const std::shared_ptr<rt::detail::Waker>& w) = 0;
  // Takes the due tick (waits for it when none is due).
  virtual boost::asio::awaitable<void> tick() = 0;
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
