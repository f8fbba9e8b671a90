#pragma once
// Watch<T>: a single value that one sender updates and any number of receivers observe; a
// receiver sees the latest value, not every one (a shutdown signal is a Watch<bool>).
//
//   auto [stop_tx, stop_rx] = rt::Watch<bool>(false);
//   stop_tx.send(true);
//   if (!co_await stop_rx.changed() || stop_rx.borrow()) co_return;   // false: sender gone
//
// Copying a receiver gives one with the same seen version. A receiver starts with the value
// current at its creation marked seen.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/rt/detail/waker.hpp"

namespace morvalen::rt {

namespace detail {

template <class T>
struct WatchCore {
  explicit WatchCore(T v) : value(std::move(v)) {}
  std::mutex m;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 0;
  std::vector<std::shared_ptr<Waker>> waiters;

  std::vector<std::shared_ptr<Waker>> take_waiters_locked() {
    std::vector<std::shared_ptr<Waker>> w;
    w.swap(waiters);
    return w;
  }
  static void wake(std::vector<std::shared_ptr<Waker>>& ws) {
    for (auto& w : ws)
      w->notify();
  }
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  explicit WatchReceiver(std::shared_ptr<detail::WatchCore<T>> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->m);
    ++core_->receivers;
    seen_ = core_->version;
  }
  WatchReceiver(const WatchReceiver& o) : core_(o.core_), seen_(o.seen_) {
    if (core_) {
      std::lock_guard lock(core_->m);
      ++core_->receivers;
    }
  }
  WatchReceiver(WatchReceiver&& o) noexcept : core_(std::move(o.core_)), seen_(o.seen_) {}
  WatchReceiver& operator=(WatchReceiver o) noexcept {
    std::swap(core_, o.core_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (core_) {
      std::lock_guard lock(core_->m);
      --core_->receivers;
    }
  }

  bool valid() const noexcept { return core_ != nullptr; }

  // A copy of the current value.
  T borrow() const {
    std::lock_guard lock(core_->m);
    return core_->value;
  }
  // A copy of the current value, which is then marked seen.
  T borrow_and_update() {
    std::lock_guard lock(core_->m);
    seen_ = core_->version;
    return core_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(core_->m);
    return core_->version != seen_;
  }
  // True once the sender is gone: the value can no longer change.
  bool is_closed() const {
    std::lock_guard lock(core_->m);
    return !core_->sender_alive;
  }

  // Waits for a value not seen yet and marks it seen: true. False when the sender is gone
  // and no unseen value is left. From a task.
  asio::awaitable<bool> changed() {
    auto core = core_;
    for (;;) {
      auto w = std::make_shared<detail::Waker>();
      {
        std::lock_guard lock(core->m);
        if (core->version != seen_) {
          seen_ = core->version;
          co_return true;
        }
        if (!core->sender_alive)
          co_return false;
        core->waiters.push_back(w);
      }
      Unpark guard{core.get(), w};
      co_await w->wait();
    }
  }

  // Source hooks for rt::wait_any (wait_any.hpp): ready when changed() would not wait.
  bool poll_ready() const {
    std::lock_guard lock(core_->m);
    return core_->version != seen_ || !core_->sender_alive;
  }
  void arm(const std::shared_ptr<detail::Waker>& w) {
    bool now;
    {
      std::lock_guard lock(core_->m);
      now = core_->version != seen_ || !core_->sender_alive;
      if (!now)
        core_->waiters.push_back(w);
    }
    if (now)
      w->notify();
  }
  void disarm(const std::shared_ptr<detail::Waker>& w) {
    std::lock_guard lock(core_->m);
    std::erase(core_->waiters, w);
  }

 private:
  struct Unpark {
    detail::WatchCore<T>* core;
    std::shared_ptr<detail::Waker> w;
    ~Unpark() {
      std::lock_guard lock(core->m);
      std::erase(core->waiters, w);
    }
  };

  std::shared_ptr<detail::WatchCore<T>> core_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  explicit WatchSender(std::shared_ptr<detail::WatchCore<T>> core) : core_(std::move(core)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& o) noexcept {
    if (this != &o) {
      close_now();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close_now(); }

  bool valid() const noexcept { return core_ != nullptr; }

  // Stores the value (even with no receiver left) and wakes every waiting receiver.
  void send(T value) {
    std::vector<std::shared_ptr<detail::Waker>> ws;
    {
      std::lock_guard lock(core_->m);
      core_->value = std::move(value);
      ++core_->version;
      ws = core_->take_waiters_locked();
    }
    detail::WatchCore<T>::wake(ws);
  }

  T borrow() const {
    std::lock_guard lock(core_->m);
    return core_->value;
  }
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(core_); }
  std::size_t receiver_count() const {
    std::lock_guard lock(core_->m);
    return core_->receivers;
  }

 private:
  void close_now() {
    if (!core_)
      return;
    std::vector<std::shared_ptr<detail::Waker>> ws;
    {
      std::lock_guard lock(core_->m);
      core_->sender_alive = false;
      ws = core_->take_waiters_locked();
    }
    detail::WatchCore<T>::wake(ws);
    core_.reset();
  }

  std::shared_ptr<detail::WatchCore<T>> core_;
};

template <class T>
struct Watch {
  explicit Watch(T initial)
      : Watch(FromCore{}, std::make_shared<detail::WatchCore<T>>(std::move(initial))) {}

  WatchSender<T> tx;
  WatchReceiver<T> rx;

 private:
  struct FromCore {};
  Watch(FromCore, std::shared_ptr<detail::WatchCore<T>> core) : tx(core), rx(core) {}
};

}  // namespace morvalen::rt
