/*
 * Supplies the real-time TickClock by wrapping rt::Ticker behind the TickSource interface. A
 * forwarding task asks the shared clock for a ticker on its own executor and then waits on that
 * ticker alone.
 */
#include "app/market_data/tick_clock.hpp"

#include "platform/rt/ticker.hpp"

namespace morvalen::app::market_data {
namespace {

class SteadyTicker final : public TickSource {
 public:
  SteadyTicker(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration period)
      : ticker_(std::move(executor), period) {}
  bool poll_ready() const override { return ticker_.poll_ready(); }
  void arm(const std::shared_ptr<rt::detail::Waker>& w) override { ticker_.arm(w); }
  void disarm(const std::shared_ptr<rt::detail::Waker>& w) override { ticker_.disarm(w); }
  boost::asio::awaitable<void> tick() override { return ticker_.tick(); }
  void skip_missed() override { ticker_.skip_missed(); }

 private:
  rt::Ticker ticker_;
};

// Holds no state, so sharing one instance is enough: each ticker() call returns a separate ticker
// owned by the caller.
class SteadyClock final : public TickClock {
 public:
  std::unique_ptr<TickSource> ticker(boost::asio::any_io_executor executor,
                                     std::chrono::steady_clock::duration period) override {
    return std::make_unique<SteadyTicker>(std::move(executor), period);
  }
};

}  // namespace

// The local static is built on the first call, and the language makes that safe when several
// threads call at once.
std::shared_ptr<TickClock> steady_tick_clock() {
  static const std::shared_ptr<TickClock> clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace morvalen::app::market_data
