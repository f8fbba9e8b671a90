// The per-request answer queue.

#include "platform/tws/detail/stream.hpp"

#include <utility>

namespace morvalen::tws::detail {

using Clock = std::chrono::steady_clock;

// Takes the waker out, so each one set runs at most once, and runs it unlocked, so it may call
// back into this stream. The caller's lock is released on return.
void Stream::wake(std::unique_lock<std::mutex>& lock) {
  auto w = std::exchange(waker_, nullptr);
  lock.unlock();
  cv_.notify_all();
  if (w) {
    w();
  }
}

void Stream::push(Message m) {
  std::unique_lock lock(mu_);
  if (closed_) {
    return;
  }
  // The answer that does not fit is replaced by this last item: with a limit of 3, the fourth push
  // queues the Undecodable and closes the stream.
  if (items_.size() >= max_queued_) {
    items_.push_back(
        Undecodable{0, std::nullopt, "too many unread answers: the request was ended"});
    closed_ = true;
  } else {
    items_.push_back(std::move(m));
  }
  wake(lock);
}

void Stream::close() {
  std::unique_lock lock(mu_);
  if (closed_) {
    return;
  }
  closed_ = true;
  wake(lock);
}

TryRead Stream::pop_wait(std::optional<Clock::time_point> until) {
  std::unique_lock lock(mu_);
  for (;;) {
    // Queued items come first, so answers that arrived before a close or the deadline can still be
    // read; Ended is reported only once the queue is empty.
    if (!items_.empty()) {
      TryRead r{ReadState::Item, std::move(items_.front())};
      items_.pop_front();
      return r;
    }
    const auto now = Clock::now();
    if (closed_ || (deadline_ && now >= *deadline_)) {
      return {ReadState::Ended, std::nullopt};
    }
    if (until && now >= *until) {
      return {ReadState::Empty, std::nullopt};
    }
    std::optional<Clock::time_point> wake_at = until;
    if (deadline_ && (!wake_at || *deadline_ < *wake_at)) {
      wake_at = deadline_;
    }
    if (wake_at) {
      cv_.wait_until(lock, *wake_at);
    } else {
      cv_.wait(lock);
    }
  }
}

TryRead Stream::try_pop() {
  std::unique_lock lock(mu_);
  if (!items_.empty()) {
    TryRead r{ReadState::Item, std::move(items_.front())};
    items_.pop_front();
    return r;
  }
  if (closed_ || (deadline_ && Clock::now() >= *deadline_)) {
    return {ReadState::Ended, std::nullopt};
  }
  return {ReadState::Empty, std::nullopt};
}

void Stream::set_deadline(Clock::time_point at) {
  std::lock_guard lock(mu_);
  deadline_ = at;
}

void Stream::set_waker(std::function<void()> wake_fn) {
  std::unique_lock lock(mu_);
  waker_ = std::move(wake_fn);
  // Fires at once if there is already something to read, since no later push may come to do it.
  if (!items_.empty() || closed_) {
    wake(lock);
  }
}

}  // namespace morvalen::tws::detail
