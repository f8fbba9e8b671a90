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

Ticker::clock::time_point Ticker::first_at_or_after(clock::time_point due, clock::time_point now,
                                                    clock::duration period) {
  if (now <= due)
    return due;
  auto missed = (now - due + period - clock::duration(1)) / period;
  return due + period * missed;
}

void Ticker::skip_missed() {
  next_ = first_at_or_after(next_, clock::now(), period_);
}

asio::awaitable<void> Ticker::tick() {
  if (clock::now() < next_) {
    {
      // The wait below takes the timer over: a later arm sets it again.
      std::lock_guard lock(armed_->m);
      armed_->set = false;
      ++armed_->generation;
    }
    timer_.expires_at(next_);
    co_await timer_.async_wait(asio::use_awaitable);
  }
  next_ = following(next_, clock::now(), period_);
}

bool Ticker::poll_ready() const {
  return clock::now() >= next_;
}

void Ticker::arm(const std::shared_ptr<detail::Waker>& w) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(armed_->m);
    armed_->waiter = w;
    if (armed_->set && armed_->at == next_)
      return;
    armed_->set = true;
    armed_->at = next_;
    generation = ++armed_->generation;
  }
  timer_.expires_at(next_);
  timer_.async_wait([armed = armed_, generation](boost::system::error_code ec) {
    if (ec)
      return;  // set again or the ticker is gone: a newer wait, if any, does the waking
    std::shared_ptr<detail::Waker> waiter;
    {
      std::lock_guard lock(armed->m);
      if (armed->generation == generation)
        armed->set = false;
      waiter.swap(armed->waiter);
    }
    if (waiter)
      waiter->notify();
  });
}

void Ticker::disarm(const std::shared_ptr<detail::Waker>& w) {
  std::lock_guard lock(armed_->m);
  if (armed_->waiter == w)
    armed_->waiter.reset();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace morvalen::rt
