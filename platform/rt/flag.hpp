#pragma once
// Flag: a bool one side sets and tasks wait on. A task waits for the value it does not hold
// yet (an rt::wait_any source, `flag.is(v)`) instead of looking at it on a timer; a set that
// changes the value wakes every waiting task.
//
//   flag.store(true);                                       // any thread
//   auto up = flag.is(true);
//   co_await rt::wait_any(shutdown, up);                    // a task

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rt/detail/waker.hpp"

namespace morvalen::rt {

class Flag {
 public:
  explicit Flag(bool initial = false) : value_(initial) {}
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

  bool load() const noexcept { return value_.load(); }
  void store(bool v) { (void)exchange(v); }
  bool exchange(bool v) {
    const bool old = value_.exchange(v);
    if (old != v)
      wake();
    return old;
  }
  Flag& operator=(bool v) {
    store(v);
    return *this;
  }

  // Tasks parked on the flag now.
  std::size_t waiting() const {
    std::lock_guard lock(m_);
    return waiters_.size();
  }

  // A wait_any source, ready while the flag holds `want`.
  class Is {
   public:
    Is(Flag& flag, bool want) : flag_(&flag), want_(want) {}
    bool poll_ready() const { return flag_->load() == want_; }
    void arm(const std::shared_ptr<detail::Waker>& w) {
      bool now = false;
      {
        // Looked at under the lock a set takes after storing: a set is either seen here or
        // finds the waiter.
        std::lock_guard lock(flag_->m_);
        now = flag_->load() == want_;
        if (!now)
          flag_->waiters_.push_back(w);
      }
      if (now)
        w->notify();
    }
    void disarm(const std::shared_ptr<detail::Waker>& w) {
      std::lock_guard lock(flag_->m_);
      std::erase(flag_->waiters_, w);
    }

   private:
    Flag* flag_;
    bool want_;
  };
  Is is(bool want) { return Is(*this, want); }

 private:
  void wake() {
    std::vector<std::shared_ptr<detail::Waker>> ws;
    {
      std::lock_guard lock(m_);
      ws.swap(waiters_);
    }
    for (auto& w : ws)
      w->notify();
  }

  std::atomic<bool> value_;
  mutable std::mutex m_;
  std::vector<std::shared_ptr<detail::Waker>> waiters_;
};

}  // namespace morvalen::rt
