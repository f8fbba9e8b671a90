#pragma once
// Latch: a flag that is set once and never cleared; tasks wait for it directly or through
// rt::wait_any (it is a wait source). Used for "handshake finished" and "connection closed".

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/rt/detail/waker.hpp"

namespace morvalen::quic {

namespace asio = boost::asio;

class Latch {
 public:
  void set() {
    std::vector<std::shared_ptr<rt::detail::Waker>> ws;
    {
      std::lock_guard lock(m_);
      if (set_)
        return;
      set_ = true;
      ws.swap(waiters_);
    }
    for (auto& w : ws)
      w->notify();
  }
  bool is_set() const {
    std::lock_guard lock(m_);
    return set_;
  }

  asio::awaitable<void> wait() {
    while (!is_set()) {
      auto w = std::make_shared<rt::detail::Waker>();
      arm(w);
      struct Disarm {
        Latch* l;
        std::shared_ptr<rt::detail::Waker> w;
        ~Disarm() { l->disarm(w); }
      } guard{this, w};
      co_await w->wait();
    }
  }

  // Wait-source hooks for rt::wait_any.
  bool poll_ready() const { return is_set(); }
  void arm(const std::shared_ptr<rt::detail::Waker>& w) {
    {
      std::lock_guard lock(m_);
      if (!set_) {
        waiters_.push_back(w);
        return;
      }
    }
    w->notify();
  }
  void disarm(const std::shared_ptr<rt::detail::Waker>& w) {
    std::lock_guard lock(m_);
    std::erase(waiters_, w);
  }

 private:
  mutable std::mutex m_;
  bool set_ = false;
  std::vector<std::shared_ptr<rt::detail::Waker>> waiters_;
};

}  // namespace morvalen::quic
