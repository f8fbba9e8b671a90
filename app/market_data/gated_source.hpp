#pragma once
// Gated: an rt::wait_any source that takes part in a wait only while its gate is open, so a
// task waits for a tick only when it has something to send (a quiet task arms no timer).
// WantedTicks: such a gate on a tick source that keeps the source's grid across quiet spells.

#include <memory>

#include "app/market_data/tick_clock.hpp"
#include "platform/rt/detail/waker.hpp"

namespace morvalen::app::market_data {

template <class S>
class Gated {
 public:
  Gated(S& source, bool open) : source_(&source), open_(open) {}
  bool is_open() const { return open_; }
  void set_open(bool open) { open_ = open; }

  bool poll_ready() const { return open_ && source_->poll_ready(); }
  void arm(const std::shared_ptr<rt::detail::Waker>& w) {
    if (open_)
      source_->arm(w);
  }
  void disarm(const std::shared_ptr<rt::detail::Waker>& w) { source_->disarm(w); }

 protected:
  S& source() { return *source_; }

 private:
  S* source_;
  bool open_;
};

// Wanted from the start (the first tick is at once). Wanted again after a spell without, the
// ticks due meanwhile are dropped, so the next keeps to the grid counted from the start.
class WantedTicks : public Gated<TickSource> {
 public:
  explicit WantedTicks(TickSource& ticks) : Gated(ticks, true) {}
  void want(bool wanted) {
    if (wanted && !is_open())
      source().skip_missed();
    set_open(wanted);
  }
};

}  // namespace morvalen::app::market_data
