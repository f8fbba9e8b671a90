#pragma once
// Runtime: the asynchronous runtime of the back end, an io_context run by N worker threads
// (N >= 2) plus an elastic blocking pool. The destructor stops the workers, waits for blocking
// jobs, and destroys every task still suspended.
//
//   rt::Runtime runtime;                        // hardware threads, at least 2
//   auto h = rt::spawn(runtime, my_task());     // spawn.hpp
//   co_await rt::spawn_blocking(broker_call);   // spawn_blocking.hpp, inside a task

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/rt/blocking_pool.hpp"
#include "platform/rt/detail/waker.hpp"

namespace morvalen::rt {

struct RuntimeOptions {
  std::size_t worker_threads = 0;  // 0: one per hardware thread; never fewer than 2
  std::size_t max_blocking_threads = 512;
  std::chrono::milliseconds blocking_idle_timeout{10'000};
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() noexcept { return *io_; }
  asio::any_io_executor executor() noexcept { return io_->get_executor(); }
  BlockingPool& blocking_pool() noexcept { return *pool_; }
  std::size_t worker_count() const noexcept { return workers_.size(); }

  // Stops the workers, then the blocking pool (waiting for running jobs), then destroys the
  // tasks still suspended. Idempotent; must not be called from one of this runtime's threads.
  void shutdown();

  // The runtime whose worker or blocking-pool thread is calling, else nullptr.
  static Runtime* current() noexcept;

 private:
  std::unique_ptr<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::unique_ptr<BlockingPool> pool_;
  std::vector<std::thread> workers_;
  bool down_ = false;
};

}  // namespace morvalen::rt
