#include "platform/rt/detail/fair_lock.hpp"

#include <algorithm>

namespace morvalen::rt::detail {

asio::awaitable<void> FairLock::lock() {
  auto me = std::make_shared<Waiter>();
  {
    std::lock_guard lock(m_);
    if (!held_ && queue_.empty()) {
      held_ = true;
      co_return;
    }
    me->waker = std::make_shared<Waker>();
    queue_.push_back(me);
  }
  // Leaving without the lock (abort, or the task destroyed): step out of the queue, and pass
  // the lock on when it was handed over meanwhile.
  struct Leave {
    FairLock* self;
    std::shared_ptr<Waiter> me;
    bool done = false;
    ~Leave() {
      if (done)
        return;
      std::unique_lock lock(self->m_);
      if (me->granted) {
        self->unlock_locked(lock);
      } else {
        auto it = std::find(self->queue_.begin(), self->queue_.end(), me);
        if (it != self->queue_.end())
          self->queue_.erase(it);
      }
    }
  } leave{this, me};
  co_await me->waker->wait();
  leave.done = true;
}

void FairLock::blocking_lock() {
  std::unique_lock lock(m_);
  if (!held_ && queue_.empty()) {
    held_ = true;
    return;
  }
  std::condition_variable cv;
  auto me = std::make_shared<Waiter>();
  me->cv = &cv;
  queue_.push_back(me);
  cv.wait(lock, [&] { return me->granted; });
}

bool FairLock::try_lock() {
  std::lock_guard lock(m_);
  if (held_ || !queue_.empty())
    return false;
  held_ = true;
  return true;
}

std::size_t FairLock::waiting() {
  std::lock_guard lock(m_);
  return queue_.size();
}

void FairLock::unlock() {
  std::unique_lock lock(m_);
  unlock_locked(lock);
}

void FairLock::unlock_locked(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  // Hand over: the lock stays held and belongs to the first waiter from now on.
  auto next = std::move(queue_.front());
  queue_.pop_front();
  next->granted = true;
  if (next->cv) {
    next->cv->notify_one();  // under the lock: the waiter's stack owns the condition variable
  } else {
    auto w = next->waker;
    lock.unlock();
    w->notify();
  }
}

}  // namespace morvalen::rt::detail
