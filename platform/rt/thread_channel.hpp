#pragma once
// ThreadChannel<T>: a channel fed by plain threads (a broker's stream thread). The sender
// blocks while a bounded channel is full; the receiver is the common Receiver<T>, so it can
// wait with a time limit on a plain thread or be awaited in a task (channel.hpp gives the
// close and drain rules).
//
//   auto [tx, rx] = rt::ThreadChannel<BrokerEvent>();    // unbounded; or ThreadChannel<T>(n)
//   std::thread([tx] { tx.send(event); }).detach();      // from any thread
//   auto r = rx.recv_for(std::chrono::milliseconds(500));  // item, Timeout or Closed
//   auto e = co_await rx.recv();                          // inside a task

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/rt/channel.hpp"

namespace morvalen::rt {

template <class T>
class ThreadSender {
 public:
  ThreadSender() = default;
  explicit ThreadSender(std::shared_ptr<detail::ChannelCore<T>> core) : ref_(std::move(core)) {}

  bool valid() const noexcept { return ref_.get() != nullptr; }

  // Blocks while full; fails, giving the item back, when the receiver is gone. Never call it
  // from a runtime worker on a bounded channel.
  Result<void, SendError<T>> send(T value) const { return ref_.blocking_send(std::move(value)); }

  // Blocks at most `timeout`; fails with Full when no room came in time.
  Result<void, TrySendError<T>> send_for(T value,
                                         std::chrono::steady_clock::duration timeout) const {
    auto* core = ref_.get();
    if (!core)
      return err(TrySendError<T>{TrySendFailure::Closed, std::move(value)});
    using Push = typename detail::ChannelCore<T>::Push;
    Push p = core->blocking_push(value, std::chrono::steady_clock::now() + timeout);
    if (p == Push::Done)
      return {};
    return err(TrySendError<T>{p == Push::Full ? TrySendFailure::Full : TrySendFailure::Closed,
                               std::move(value)});
  }

  // Never waits.
  Result<void, TrySendError<T>> try_send(T value) const { return ref_.try_send(std::move(value)); }

  bool is_closed() const { return ref_.is_closed(); }

 private:
  detail::SenderRef<T> ref_;
};

template <class T>
struct ThreadChannel {
  ThreadChannel()
      : ThreadChannel(FromCore{}, std::make_shared<detail::ChannelCore<T>>(detail::kUnbounded)) {}
  // Throws std::invalid_argument for a capacity of 0.
  explicit ThreadChannel(std::size_t capacity)
      : ThreadChannel(FromCore{}, detail::make_bounded_core<T>(capacity)) {}

  ThreadSender<T> tx;
  Receiver<T> rx;

 private:
  struct FromCore {};
  ThreadChannel(FromCore, std::shared_ptr<detail::ChannelCore<T>> core) : tx(core), rx(core) {}
};

}  // namespace morvalen::rt
