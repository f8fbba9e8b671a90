#include "platform/rt/blocking_pool.hpp"

#include <pthread.h>

#include <exception>

#include "platform/rt/stderr_line.hpp"

namespace morvalen::rt {

BlockingPool::BlockingPool(BlockingPoolOptions options) : options_(std::move(options)) {
  if (options_.max_threads == 0)
    options_.max_threads = 1;
}

BlockingPool::~BlockingPool() {
  shutdown();
}

bool BlockingPool::submit(Job job) {
  std::list<std::thread> done;
  {
    std::lock_guard lock(m_);
    if (stopping_)
      return false;
    queue_.push_back(std::move(job));
    // Idle threads that have been woken but not yet taken their job still count as idle, so
    // compare with the queue: every queued job needs a thread of its own.
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
    } else if (threads_.size() < options_.max_threads) {
      threads_.emplace_back();
      auto it = std::prev(threads_.end());
      *it = std::thread([this] { worker(); });
    }
    reap_locked(done);
  }
  for (auto& t : done)
    t.join();
  return true;
}

void BlockingPool::reap_locked(std::list<std::thread>& out) {
  out.splice(out.end(), retired_);
}

void BlockingPool::worker() {
  pthread_setname_np(pthread_self(), "rt-blocking");
  // A failing hook is reported; the thread still serves, so the job it was started for runs.
  if (options_.on_thread_start) {
    try {
      options_.on_thread_start();
    } catch (const std::exception& e) {
      stderr_line({"[rt] blocking thread start hook threw: ", e.what()});
    } catch (...) {
      stderr_line("[rt] blocking thread start hook threw");
    }
  }
  std::unique_lock lock(m_);
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        stderr_line({"[rt] blocking job threw: ", e.what()});
      } catch (...) {
        stderr_line("[rt] blocking job threw");
      }
      job = Job();  // its captures die outside the lock too
      lock.lock();
      continue;
    }
    if (stopping_)
      break;
    ++idle_;
    bool woke =
        wake_.wait_for(lock, options_.idle_timeout, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woke)
      break;  // idle too long: retire
  }
  // Hand our own thread object to whoever joins next (submit or shutdown).
  auto self = std::this_thread::get_id();
  for (auto it = threads_.begin(); it != threads_.end(); ++it) {
    if (it->get_id() == self) {
      retired_.splice(retired_.end(), threads_, it);
      break;
    }
  }
  if (stopping_)
    wake_.notify_all();
}

void BlockingPool::shutdown() {
  std::list<std::thread> all;
  {
    std::lock_guard lock(m_);
    stopping_ = true;
    wake_.notify_all();
  }
  for (;;) {
    {
      std::lock_guard lock(m_);
      all.splice(all.end(), retired_);
      all.splice(all.end(), threads_);
    }
    if (all.empty())
      return;
    for (auto& t : all)
      if (t.joinable())
        t.join();
    all.clear();
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(m_);
  return threads_.size();
}

std::size_t BlockingPool::idle_count() const {
  std::lock_guard lock(m_);
  return idle_;
}

}  // namespace morvalen::rt
