#pragma once
// The answers of one request: a queue that ends once closed and drained. Its waker runs on the
// thread that pushes, never under a lock, so it may call back into the client.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/tws/client.hpp"
#include "platform/tws/messages.hpp"

namespace morvalen::tws::detail {

class Stream {
 public:
  // A reader this far behind has stopped reading: its request is ended rather than letting
  // the queue take all memory (depth and tick streams are the ones that could get there).
  static constexpr std::size_t kMaxQueued = 1 << 20;

  explicit Stream(std::size_t max_queued = kMaxQueued) : max_queued_(max_queued) {}

  void push(Message m);
  void close();
  TryRead pop_wait(std::optional<std::chrono::steady_clock::time_point> until);
  TryRead try_pop();
  // After this instant the stream reads as ended (a request whose answer never came).
  void set_deadline(std::chrono::steady_clock::time_point at);
  void set_waker(std::function<void()> wake);

 private:
  // Unlocks, then wakes the blocking reader and runs the waker (if any) once.
  void wake(std::unique_lock<std::mutex>& lock);
  const std::size_t max_queued_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> items_;
  bool closed_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::function<void()> waker_;
};

}  // namespace morvalen::tws::detail
