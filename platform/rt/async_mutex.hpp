#pragma once
// AsyncMutex<T>: a value behind a lock that tasks take with co_await and blocking threads take
// by blocking. Waiters are served first come, first served. Never hold a guard across a
// broker call or while taking a second lock out of the agreed order.
//
//   rt::AsyncMutex<Settings> settings;
//   { auto g = co_await settings.lock(); g->theme = "dark"; }   // in a task
//   { auto g = settings.blocking_lock(); read(*g); }           // in a pool job
//
// The mutex must outlive its guards.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <utility>

#include "platform/rt/detail/fair_lock.hpp"

namespace morvalen::rt {

template <class T>
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const noexcept { return m_->value_; }
    T* operator->() const noexcept { return &m_->value_; }

    // Unlocks before the guard's end.
    void release() {
      if (m_)
        std::exchange(m_, nullptr)->lock_.unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    AsyncMutex* m_;
  };

  template <class... Args>
  explicit AsyncMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // From a task.
  asio::awaitable<Guard> lock() {
    co_await lock_.lock();
    co_return Guard(this);
  }
  // From a plain thread or a pool job, never from a runtime worker.
  Guard blocking_lock() {
    lock_.blocking_lock();
    return Guard(this);
  }
  // How many are waiting for the lock right now (diagnostics).
  std::size_t waiting() { return lock_.waiting(); }

  std::optional<Guard> try_lock() {
    if (!lock_.try_lock())
      return std::nullopt;
    return Guard(this);
  }

 private:
  detail::FairLock lock_;
  T value_;
};

}  // namespace morvalen::rt
