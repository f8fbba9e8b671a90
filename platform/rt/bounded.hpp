#pragma once
// Bounded<T>: an asynchronous channel holding at most `capacity` items (channel.hpp gives the
// close and drain rules). A full channel makes the sender wait; nothing is dropped for room.
//
//   auto [tx, rx] = rt::Bounded<BookLevelUpdate>(1000);
//   if (!co_await tx.send(update)) { /* receiver gone; the item is in .error().value */ }
//   auto r = tx.try_send(update);   // never waits: fails with Full or Closed
//   while (auto u = co_await rx.recv()) apply(*u);

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/rt/channel.hpp"

namespace morvalen::rt {

template <class T>
class BoundedSender {
 public:
  BoundedSender() = default;
  explicit BoundedSender(std::shared_ptr<detail::ChannelCore<T>> core) : ref_(std::move(core)) {}

  bool valid() const noexcept { return ref_.get() != nullptr; }

  // Waits while the channel is full; fails at once, giving the item back, when the receiver
  // is gone (also while waiting). From a task.
  asio::awaitable<Result<void, SendError<T>>> send(T value) const {
    auto core = ref_.shared();  // the channel stays alive while this send waits
    if (!core)
      co_return err(SendError<T>{std::move(value)});
    using Push = typename detail::ChannelCore<T>::Push;
    if (Push p = core->try_push(value); p != Push::Full)
      co_return p == Push::Done ? Result<void, SendError<T>>()
                                : Result<void, SendError<T>>(err(SendError<T>{std::move(value)}));
    for (;;) {
      auto w = std::make_shared<detail::Waker>();
      Push p = core->try_push(value, &w);
      if (p == Push::Done)
        co_return Result<void, SendError<T>>();
      if (p == Push::Closed)
        co_return err(SendError<T>{std::move(value)});
      Unpark guard{core.get(), w};
      co_await w->wait();
    }
  }

  // Sends every item of `items` in order, waiting while the channel is full; a burst goes in
  // under one lock and wakes the receiver once, where item-by-item sends would each lock and
  // wake. Empties `items`. False, with nothing more sent, once the receiver is gone. From a task.
  template <class Items>
  asio::awaitable<bool> send_all(Items& items) const {
    auto core = ref_.shared();  // the channel stays alive while this send waits
    std::size_t next = 0;
    using Push = typename detail::ChannelCore<T>::Push;
    Push p = core ? core->try_push_many(items, next) : Push::Closed;
    while (p == Push::Full) {
      auto w = std::make_shared<detail::Waker>();
      p = core->try_push_many(items, next, &w);
      if (p != Push::Full)
        break;
      Unpark guard{core.get(), w};
      co_await w->wait();
    }
    items.clear();
    co_return p == Push::Done;
  }

  // Never waits.
  Result<void, TrySendError<T>> try_send(T value) const { return ref_.try_send(std::move(value)); }

  // Blocks the calling thread while full (a plain thread or a pool job, never a runtime worker).
  Result<void, SendError<T>> blocking_send(T value) const {
    return ref_.blocking_send(std::move(value));
  }

  // True once the receiver is gone.
  bool is_closed() const { return ref_.is_closed(); }
  std::size_t capacity() const { return ref_.get() ? ref_.get()->capacity() : 0; }

  // Source hooks for rt::wait_any (wait_any.hpp): ready once the receiver is gone, so a
  // producer that waits for its own input also hears that nobody listens any more.
  bool poll_ready() const { return is_closed(); }
  void arm(const std::shared_ptr<detail::Waker>& w) const {
    if (auto* core = ref_.get())
      core->park_close_waiter(w);
    else
      w->notify();
  }
  void disarm(const std::shared_ptr<detail::Waker>& w) const {
    if (auto* core = ref_.get())
      core->forget_close_waiter(w);
  }

 private:
  struct Unpark {
    detail::ChannelCore<T>* core;
    std::shared_ptr<detail::Waker> w;
    ~Unpark() { core->forget_send_waiter(w); }
  };

  detail::SenderRef<T> ref_;
};

template <class T>
struct Bounded {
  // Throws std::invalid_argument for a capacity of 0.
  explicit Bounded(std::size_t capacity)
      : Bounded(FromCore{}, detail::make_bounded_core<T>(capacity)) {}

  BoundedSender<T> tx;
  Receiver<T> rx;

 private:
  struct FromCore {};
  Bounded(FromCore, std::shared_ptr<detail::ChannelCore<T>> core) : tx(core), rx(core) {}
};

}  // namespace morvalen::rt
