#pragma once
// BlockingPool: an elastic pool of threads for calls that block (broker requests, stream
// consumers). A job never waits behind a long-running one: when no thread is idle a new one
// starts, up to max_threads; a thread idle for idle_timeout retires.
//
//   BlockingPool pool({.max_threads = 64});
//   pool.submit([] { blocking_call(); });   // false once the pool is shut down
//
// Usually reached through rt::spawn_blocking (spawn_blocking.hpp) rather than directly.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "platform/rt/detail/unique_function.hpp"

namespace morvalen::rt {

struct BlockingPoolOptions {
  std::size_t max_threads = 512;
  std::chrono::milliseconds idle_timeout{10'000};
  // Runs first on every pool thread (the runtime uses it to make itself current there).
  std::function<void()> on_thread_start = {};
};

class BlockingPool {
 public:
  using Job = detail::UniqueFunction<void()>;

  explicit BlockingPool(BlockingPoolOptions options = {});
  ~BlockingPool();  // shutdown()
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job; a job that throws is contained (spawn_blocking reports it instead).
  // Returns false, dropping the job, once shutdown has begun.
  bool submit(Job job);

  // Refuses new jobs, lets queued and running jobs finish, joins every thread. Idempotent.
  // Must not be called from a pool thread.
  void shutdown();

  std::size_t thread_count() const;  // live threads, busy or idle
  std::size_t idle_count() const;

 private:
  void worker();
  void reap_locked(std::list<std::thread>& out);

  BlockingPoolOptions options_;
  mutable std::mutex m_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::list<std::thread> threads_;
  std::list<std::thread> retired_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace morvalen::rt
