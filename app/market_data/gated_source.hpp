#pragma once
// Gated: an rt::wait_any source that takes part in a wait only while its gate is open, so a
// task waits for a tick only when it has something to send (a quiet task arms no timer).

#include <memory>

#include "platform/rt/detail/waker.hpp"

namespace morvalen::app::market_data {

template <class S>
class Gated {
 public:
  Gated(S& source, const bool& open) : source_(&source), open_(&open) {}
  bool poll_ready() const { return *open_ && source_->poll_ready(); }
  void arm(const std::shared_ptr<rt::detail::Waker>& w) {
    if (*open_)
      source_->arm(w);
  }
  void disarm(const std::shared_ptr<rt::detail::Waker>& w) { source_->disarm(w); }

 private:
  S* source_;
  const bool* open_;
};

}  // namespace morvalen::app::market_data
