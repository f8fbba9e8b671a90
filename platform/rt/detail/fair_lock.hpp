#pragma once
// FairLock: the lock under AsyncMutex. Waiters from tasks and from blocking threads share one
// first-in first-out queue and the lock is handed straight to the first of them, so no
// waiter starves.

#include <boost/asio/awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/rt/detail/waker.hpp"

namespace morvalen::rt::detail {

class FairLock {
 public:
  FairLock() = default;
  FairLock(const FairLock&) = delete;
  FairLock& operator=(const FairLock&) = delete;

  asio::awaitable<void> lock();  // from a task; cancellable while waiting
  void blocking_lock();          // from a plain thread or pool job
  bool try_lock();
  void unlock();
  std::size_t waiting();  // queued waiters, for diagnostics and tests

 private:
  struct Waiter {
    std::shared_ptr<Waker> waker;           // a task
    std::condition_variable* cv = nullptr;  // a blocked thread
    bool granted = false;
  };
  void unlock_locked(std::unique_lock<std::mutex>& lock);

  std::mutex m_;
  bool held_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace morvalen::rt::detail
