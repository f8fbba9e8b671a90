#include "platform/rt/ticker.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

namespace morvalen::rt {

Ticker::Ticker(asio::any_io_executor executor, clock::duration period)
    : timer_(std::move(executor)), period_(period), next_(clock::now()) {
  if (period <= clock::duration::zero())
    throw std::invalid_argument("a ticker needs a positive period");
}

Ticker::clock::time_point Ticker::following(clock::time_point due, clock::time_point now,
                                            clock::duration period) {
  if (now < due)
    return due + period;
  auto missed = (now - due) / period;
  return due + period * (missed + 1);
}

asio::awaitable<void> Ticker::tick() {
  if (clock::now() < next_) {
    timer_.expires_at(next_);
    co_await timer_.async_wait(asio::use_awaitable);
  }
  next_ = following(next_, clock::now(), period_);
}

bool Ticker::poll_ready() const {
  return clock::now() >= next_;
}

void Ticker::arm(const std::shared_ptr<detail::Waker>& w) {
  timer_.expires_at(next_);
  timer_.async_wait([w](boost::system::error_code) { w->notify(); });
}

void Ticker::disarm(const std::shared_ptr<detail::Waker>&) {
  timer_.cancel();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace morvalen::rt
