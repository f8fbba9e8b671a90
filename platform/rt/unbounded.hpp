#pragma once
// Unbounded<T>: a channel without a capacity limit; sending never waits, so it works from
// tasks, pool jobs and plain threads alike (channel.hpp gives the close and drain rules).
//
//   auto [tx, rx] = rt::Unbounded<JournalMessage>();
//   if (!tx.send(msg)) { /* receiver gone; the item is in .error().value */ }
//   while (auto m = rx.blocking_recv()) write(*m);   // or co_await rx.recv() in a task

#include <memory>
#include <utility>

#include "platform/rt/channel.hpp"

namespace morvalen::rt {

template <class T>
class UnboundedSender {
 public:
  UnboundedSender() = default;
  explicit UnboundedSender(std::shared_ptr<detail::ChannelCore<T>> core) : ref_(std::move(core)) {}

  bool valid() const noexcept { return ref_.get() != nullptr; }

  // Never waits; fails, giving the item back, when the receiver is gone.
  Result<void, SendError<T>> send(T value) const {
    auto* core = ref_.get();
    if (!core || core->try_push(value) != detail::ChannelCore<T>::Push::Done)
      return err(SendError<T>{std::move(value)});
    return {};
  }

  bool is_closed() const { return ref_.is_closed(); }

 private:
  detail::SenderRef<T> ref_;
};

template <class T>
struct Unbounded {
  Unbounded()
      : Unbounded(FromCore{}, std::make_shared<detail::ChannelCore<T>>(detail::kUnbounded)) {}

  UnboundedSender<T> tx;
  Receiver<T> rx;

 private:
  struct FromCore {};
  Unbounded(FromCore, std::shared_ptr<detail::ChannelCore<T>> core) : tx(core), rx(core) {}
};

}  // namespace morvalen::rt
