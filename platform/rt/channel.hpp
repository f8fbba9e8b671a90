#pragma once
// The parts every channel shares (bounded.hpp, unbounded.hpp, thread_channel.hpp): the error
// types, the buffer, and the single Receiver<T>.
//
// Semantics of every channel: first in, first out; one receiving end, sending ends that can be
// cloned (copied). Dropping the receiver closes the channel: sends fail at once and give the
// item back, senders see is_closed(), buffered items are destroyed. Dropping the last sender
// ends the stream, but only after every buffered item has been received:
//
//   while (auto item = co_await rx.recv()) use(*item);   // empty optional = end of stream
//
// One consumer: do not call receive operations of one Receiver concurrently.
//
// g++ 12 destroys a brace-initialised aggregate (or capturing lambda) temporary twice when it
// is written inside a co_await expression: `co_await tx.send(Item{name, 1.0})` double-frees
// `name`'s copy. Build the item in a statement of its own:
//   Item item{name, 1.0};
//   co_await tx.send(std::move(item));

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/rt/detail/waker.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::rt {

// The receiver is gone; the item comes back.
template <class T>
struct SendError {
  T value;
};

enum class TrySendFailure { Full, Closed };

template <class T>
struct TrySendError {
  TrySendFailure reason;
  T value;
  bool is_full() const noexcept { return reason == TrySendFailure::Full; }
  bool is_closed() const noexcept { return reason == TrySendFailure::Closed; }
};

// Empty: nothing buffered yet (try_recv); Timeout: nothing came in time (recv_for);
// Closed: every sender is gone and the buffer is drained.
enum class RecvError { Empty, Timeout, Closed };

namespace detail {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

template <class T>
class ChannelCore {
 public:
  explicit ChannelCore(std::size_t capacity) : capacity_(capacity) {}

  std::size_t capacity() const noexcept { return capacity_; }

  // Pushes unless full or closed. When full and `waker` is given, parks it to hear of room.
  enum class Push { Done, Full, Closed };
  Push try_push(T& value, const std::shared_ptr<Waker>* waker = nullptr) {
    std::span<T> one(&value, 1);
    std::size_t next = 0;
    return try_push_many(one, next, waker);
  }

  // Pushes `items[next..]` in order while there is room, advancing `next`, under one lock and
  // with one wake-up of the reader: Done once all are in, Full (parking `waker`, when given, to
  // hear of room) while some are left, Closed when the receiver is gone.
  template <class Items>
  Push try_push_many(Items& items, std::size_t& next,
                     const std::shared_ptr<Waker>* waker = nullptr) {
    std::shared_ptr<Waker> reader;
    Push result = Push::Done;
    bool pushed = false;
    {
      std::lock_guard lock(m_);
      if (!receiver_alive_)
        return Push::Closed;
      const std::size_t before = next;
      while (next < items.size() && buffer_.size() < capacity_)
        buffer_.push_back(std::move(items[next++]));
      if (next < items.size()) {
        result = Push::Full;
        if (waker)
          send_waiters_.push_back(*waker);
      }
      pushed = next != before;
      if (pushed)
        reader.swap(recv_waiter_);
    }
    if (pushed)
      not_empty_.notify_one();
    if (reader)
      reader->notify();
    return result;
  }

  Push blocking_push(T& value, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::shared_ptr<Waker> reader;
    {
      std::unique_lock lock(m_);
      auto room = [&] { return !receiver_alive_ || buffer_.size() < capacity_; };
      if (deadline) {
        if (!not_full_.wait_until(lock, *deadline, room))
          return Push::Full;
      } else {
        not_full_.wait(lock, room);
      }
      if (!receiver_alive_)
        return Push::Closed;
      buffer_.push_back(std::move(value));
      reader.swap(recv_waiter_);
    }
    not_empty_.notify_one();
    if (reader)
      reader->notify();
    return Push::Done;
  }

  void forget_send_waiter(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(m_);
    std::erase(send_waiters_, waker);
  }

  // An item, or Empty / Closed. When empty and `waker` is given, parks it to hear of an item
  // or of the end.
  Result<T, RecvError> try_pop(const std::shared_ptr<Waker>* waker = nullptr) {
    std::optional<T> item;
    std::vector<std::shared_ptr<Waker>> writers;
    {
      std::lock_guard lock(m_);
      if (buffer_.empty()) {
        if (senders_ == 0)
          return err(RecvError::Closed);
        if (waker)
          recv_waiter_ = *waker;
        return err(RecvError::Empty);
      }
      item.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      writers.swap(send_waiters_);
    }
    not_full_.notify_all();
    wake_writers(writers);
    return Result<T, RecvError>(std::in_place, std::move(*item));
  }

  // Up to `max` items appended to `out` under one lock, or Empty / Closed when none is there.
  template <class Out>
  Result<std::size_t, RecvError> try_pop_many(Out& out, std::size_t max) {
    std::size_t n = 0;
    std::vector<std::shared_ptr<Waker>> writers;
    {
      std::lock_guard lock(m_);
      if (buffer_.empty())
        return err(senders_ == 0 ? RecvError::Closed : RecvError::Empty);
      n = std::min(max, buffer_.size());
      for (std::size_t i = 0; i < n; ++i) {
        out.push_back(std::move(buffer_.front()));
        buffer_.pop_front();
      }
      writers.swap(send_waiters_);
    }
    not_full_.notify_all();
    wake_writers(writers);
    return n;
  }

  Result<T, RecvError> blocking_pop(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::optional<T> item;
    std::vector<std::shared_ptr<Waker>> writers;
    {
      std::unique_lock lock(m_);
      auto ready = [&] { return !buffer_.empty() || senders_ == 0; };
      if (deadline) {
        if (!not_empty_.wait_until(lock, *deadline, ready))
          return err(RecvError::Timeout);
      } else {
        not_empty_.wait(lock, ready);
      }
      if (buffer_.empty())
        return err(RecvError::Closed);
      item.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      writers.swap(send_waiters_);
    }
    not_full_.notify_all();
    wake_writers(writers);
    return Result<T, RecvError>(std::in_place, std::move(*item));
  }

  bool ready() {
    std::lock_guard lock(m_);
    return !buffer_.empty() || senders_ == 0;
  }

  void park_reader(const std::shared_ptr<Waker>& waker) {
    bool now;
    {
      std::lock_guard lock(m_);
      now = !buffer_.empty() || senders_ == 0;
      if (!now)
        recv_waiter_ = waker;
    }
    if (now)
      waker->notify();
  }

  void forget_reader(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(m_);
    if (recv_waiter_ == waker)
      recv_waiter_.reset();
  }

  bool receiver_alive() {
    std::lock_guard lock(m_);
    return receiver_alive_;
  }

  // Parks the waker to hear that the receiver is gone; fires it at once when it already is.
  void park_close_waiter(const std::shared_ptr<Waker>& waker) {
    bool now;
    {
      std::lock_guard lock(m_);
      now = !receiver_alive_;
      if (!now)
        close_waiters_.push_back(waker);
    }
    if (now)
      waker->notify();
  }

  void forget_close_waiter(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(m_);
    std::erase(close_waiters_, waker);
  }

  std::size_t size() {
    std::lock_guard lock(m_);
    return buffer_.size();
  }

  void add_sender() {
    std::lock_guard lock(m_);
    ++senders_;
  }

  void drop_sender() {
    std::shared_ptr<Waker> reader;
    {
      std::lock_guard lock(m_);
      if (--senders_ != 0)
        return;
      reader.swap(recv_waiter_);
    }
    not_empty_.notify_all();
    if (reader)
      reader->notify();
  }

  void drop_receiver() {
    std::deque<T> dropped;
    std::vector<std::shared_ptr<Waker>> writers;
    {
      std::lock_guard lock(m_);
      receiver_alive_ = false;
      dropped.swap(buffer_);
      writers.swap(send_waiters_);
      writers.insert(writers.end(), close_waiters_.begin(), close_waiters_.end());
      close_waiters_.clear();
    }
    not_full_.notify_all();
    wake_writers(writers);
    // `dropped` dies here, outside the lock: items may own other channels' ends.
  }

 private:
  static void wake_writers(std::vector<std::shared_ptr<Waker>>& writers) {
    for (auto& w : writers)
      w->notify();
  }

  std::mutex m_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> buffer_;
  const std::size_t capacity_;
  std::size_t senders_ = 1;
  bool receiver_alive_ = true;
  std::shared_ptr<Waker> recv_waiter_;
  std::vector<std::shared_ptr<Waker>> send_waiters_;
  std::vector<std::shared_ptr<Waker>> close_waiters_;
};

// Owns one sender's share of a channel; copying clones the sender.
template <class T>
class SenderRef {
 public:
  SenderRef() = default;
  explicit SenderRef(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}
  SenderRef(const SenderRef& o) : core_(o.core_) {
    if (core_)
      core_->add_sender();
  }
  SenderRef(SenderRef&& o) noexcept : core_(std::move(o.core_)) {}
  SenderRef& operator=(SenderRef o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~SenderRef() {
    if (core_)
      core_->drop_sender();
  }
  ChannelCore<T>* get() const noexcept { return core_.get(); }
  std::shared_ptr<ChannelCore<T>> shared() const noexcept { return core_; }

  // The sending steps every kind of sender shares.

  // Never waits.
  Result<void, TrySendError<T>> try_send(T value) const {
    if (!core_)
      return err(TrySendError<T>{TrySendFailure::Closed, std::move(value)});
    using Push = typename ChannelCore<T>::Push;
    Push p = core_->try_push(value);
    if (p == Push::Done)
      return {};
    return err(TrySendError<T>{p == Push::Full ? TrySendFailure::Full : TrySendFailure::Closed,
                               std::move(value)});
  }

  // Blocks the calling thread while full; fails, giving the item back, when the receiver is gone.
  Result<void, SendError<T>> blocking_send(T value) const {
    if (!core_ || core_->blocking_push(value, std::nullopt) != ChannelCore<T>::Push::Done)
      return err(SendError<T>{std::move(value)});
    return {};
  }

  // True once the receiver is gone.
  bool is_closed() const { return !core_ || !core_->receiver_alive(); }

 private:
  std::shared_ptr<ChannelCore<T>> core_;
};

// The core of a channel holding at most `capacity` items.
template <class T>
std::shared_ptr<ChannelCore<T>> make_bounded_core(std::size_t capacity) {
  if (capacity == 0)
    throw std::invalid_argument("a bounded channel needs a capacity of at least 1");
  return std::make_shared<ChannelCore<T>>(capacity);
}

}  // namespace detail

// The receiving end of any channel. Move-only; dropping it closes the channel.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close_now();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close_now(); }

  bool valid() const noexcept { return core_ != nullptr; }

  // The next item; empty once every sender is gone and the buffer is drained. From a task.
  asio::awaitable<std::optional<T>> recv() {
    auto core = core_;
    if (!core)
      co_return std::nullopt;
    for (;;) {
      auto r = core->try_pop();
      if (r)
        co_return std::move(r).value();
      if (r.error() == RecvError::Closed)
        co_return std::nullopt;
      auto w = std::make_shared<detail::Waker>();
      r = core->try_pop(&w);
      if (r)
        co_return std::move(r).value();
      if (r.error() == RecvError::Closed)
        co_return std::nullopt;
      Unpark guard{core.get(), w};
      co_await w->wait();
    }
  }

  // Never waits: the next item, or Empty / Closed.
  Result<T, RecvError> try_recv() {
    if (!core_)
      return err(RecvError::Closed);
    return core_->try_pop();
  }

  // Never waits: up to `max` items (at least one) appended to `out` under one lock, their
  // count; or Empty / Closed, `out` untouched. For a consumer that takes a burst in one go.
  template <class Out>
  Result<std::size_t, RecvError> try_recv_many(Out& out, std::size_t max) {
    if (!core_)
      return err(RecvError::Closed);
    if (max == 0)
      return std::size_t{0};
    return core_->try_pop_many(out, max);
  }

  // Blocks the calling thread (a plain thread or a pool job, never a runtime worker).
  std::optional<T> blocking_recv() {
    if (!core_)
      return std::nullopt;
    auto r = core_->blocking_pop(std::nullopt);
    if (!r)
      return std::nullopt;
    return std::move(r).value();
  }

  // Blocks at most `timeout`: the next item, or Timeout / Closed.
  Result<T, RecvError> recv_for(std::chrono::steady_clock::duration timeout) {
    if (!core_)
      return err(RecvError::Closed);
    return core_->blocking_pop(std::chrono::steady_clock::now() + timeout);
  }

  std::size_t size() const { return core_ ? core_->size() : 0; }

  // Source hooks for rt::wait_any (wait_any.hpp): ready when an item or the end is there.
  bool poll_ready() const { return !core_ || core_->ready(); }
  void arm(const std::shared_ptr<detail::Waker>& w) {
    if (core_)
      core_->park_reader(w);
    else
      w->notify();
  }
  void disarm(const std::shared_ptr<detail::Waker>& w) {
    if (core_)
      core_->forget_reader(w);
  }

 private:
  struct Unpark {
    detail::ChannelCore<T>* core;
    std::shared_ptr<detail::Waker> w;
    ~Unpark() { core->forget_reader(w); }
  };

  void close_now() {
    if (core_)
      core_->drop_receiver();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

}  // namespace morvalen::rt
