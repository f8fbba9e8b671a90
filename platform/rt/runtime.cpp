#include "platform/rt/runtime.hpp"

#include <pthread.h>

#include <algorithm>

#include "platform/rt/detail/lane_service.hpp"
#include "platform/rt/detail/run_loop.hpp"

namespace morvalen::rt {

namespace {
thread_local Runtime* t_current = nullptr;
}

Runtime* Runtime::current() noexcept {
  return t_current;
}

void detail::set_current_runtime(Runtime* runtime) noexcept {
  t_current = runtime;
}

Runtime::Runtime(RuntimeOptions options) {
  std::size_t n = options.worker_threads;
  if (n == 0)
    n = std::thread::hardware_concurrency();
  n = std::max<std::size_t>(n, 2);
  io_ = std::make_unique<asio::io_context>(static_cast<int>(n));
  guard_.emplace(io_->get_executor());
  // Create the wait registry now, so that it exists before any waiter parks.
  asio::use_service<detail::WaitService>(*io_);
  BlockingPoolOptions pool;
  pool.max_threads = options.max_blocking_threads;
  pool.idle_timeout = options.blocking_idle_timeout;
  pool.on_thread_start = [this] { t_current = this; };
  pool_ = std::make_unique<BlockingPool>(std::move(pool));
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "rt-worker");
      t_current = this;
      detail::run_until_stopped(*io_);
    });
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  if (down_)
    return;
  down_ = true;
  guard_.reset();
  io_->stop();
  for (auto& t : workers_)
    t.join();
  detail::stop_lane(*io_);
  // Blocking jobs may still finish and post their completions; they are destroyed with the
  // io_contexts below, together with every task still suspended. The lane's tasks go first,
  // while everything they may still touch on the workers' side is there.
  pool_->shutdown();
  detail::destroy_lane(*io_);
  io_.reset();
}

}  // namespace morvalen::rt
