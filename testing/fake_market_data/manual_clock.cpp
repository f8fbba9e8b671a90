#include "testing/fake_market_data/manual_clock.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/rt/ticker.hpp"

namespace morvalen::testing {
namespace {

using duration = ManualClock::duration;

class ManualTicker final : public app::market_data::TickSource {
 public:
  ManualTicker(std::shared_ptr<ManualClock::Core> core, duration period)
      : core_(std::move(core)), period_(period) {
    if (period_ <= duration::zero())
      throw std::invalid_argument("tick period must be positive");
    std::lock_guard lock(core_->m);
    next_ = core_->now;
  }

  bool poll_ready() const override {
    std::lock_guard lock(core_->m);
    return core_->now >= next_;
  }
  void arm(const std::shared_ptr<rt::detail::Waker>& w) override {
    bool due;
    {
      std::lock_guard lock(core_->m);
      due = core_->now >= next_;
      if (!due)
        core_->waiters.push_back({w, next_});
    }
    if (due)
      w->notify();
  }
  void disarm(const std::shared_ptr<rt::detail::Waker>& w) override {
    std::lock_guard lock(core_->m);
    std::erase_if(core_->waiters, [&](const auto& x) { return x.waker == w; });
  }
  void skip_missed() override {
    std::lock_guard lock(core_->m);
    next_ = on_steady(rt::Ticker::first_at_or_after, core_->now);
  }
  boost::asio::awaitable<void> tick() override {
    for (;;) {
      auto w = std::make_shared<rt::detail::Waker>();
      {
        std::lock_guard lock(core_->m);
        if (core_->now >= next_) {
          next_ = on_steady(rt::Ticker::following, core_->now);
          ++core_->taken;
          core_->taken_cv.notify_all();
          co_return;
        }
        core_->waiters.push_back({w, next_});
      }
      co_await w->wait();
      disarm(w);
    }
  }

 private:
  // The steady ticker's grid arithmetic, on this clock's time: the two keep one grid.
  template <class F>
  duration on_steady(F grid_point, duration now) const {
    using tp = rt::Ticker::clock::time_point;
    return grid_point(tp(next_), tp(now), period_).time_since_epoch();
  }

  std::shared_ptr<ManualClock::Core> core_;
  duration period_;
  duration next_{0};
};

}  // namespace

std::unique_ptr<app::market_data::TickSource> ManualClock::ticker(boost::asio::any_io_executor,
                                                                  duration period) {
  return std::make_unique<ManualTicker>(core_, period);
}

std::size_t ManualClock::advance(duration by) {
  std::vector<Core::Waiter> wake;
  std::size_t due = 0;
  {
    std::lock_guard lock(core_->m);
    core_->now += by;
    wake.swap(core_->waiters);
    for (const auto& w : wake)
      due += w.due <= core_->now ? 1 : 0;
  }
  // Waking a ticker that is not due yet is harmless: its waiter checks again.
  for (auto& w : wake)
    w.waker->notify();
  return due;
}

duration ManualClock::now() const {
  std::lock_guard lock(core_->m);
  return core_->now;
}

std::size_t ManualClock::ticks_taken() const {
  std::lock_guard lock(core_->m);
  return core_->taken;
}

bool ManualClock::wait_ticks_taken(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(core_->m);
  return core_->taken_cv.wait_for(lock, timeout, [&] { return core_->taken >= count; });
}

std::size_t ManualClock::waiting() const {
  std::lock_guard lock(core_->m);
  return core_->waiters.size();
}

}  // namespace morvalen::testing
