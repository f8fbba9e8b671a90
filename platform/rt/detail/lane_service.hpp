#pragma once
// LaneService: the lane's io_context and its thread (lane.hpp), kept as a service of the
// runtime's own io_context so that a runtime that never uses it pays nothing.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/rt/detail/waker.hpp"

namespace morvalen::rt {
class Runtime;
}

namespace morvalen::rt::detail {

class LaneService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit LaneService(asio::execution_context& owner);
  ~LaneService() override;

  // The lane's context; its thread, current to `runtime`, starts on the first call.
  asio::io_context& context_for(Runtime& runtime);

  // Stops the thread and waits for it; the tasks stay, suspended. No thread starts after it.
  void stop();
  // Destroys the tasks still suspended on the lane; after stop().
  void destroy();

 private:
  void shutdown() override;

  std::unique_ptr<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::mutex m_;
  std::thread thread_;
  bool stopped_ = false;
};

// The runtime's Runtime::shutdown() steps for its lane, when it has one.
void stop_lane(asio::io_context& runtime_context);
void destroy_lane(asio::io_context& runtime_context);

// Makes `runtime` the current one of the calling thread (runtime.cpp).
void set_current_runtime(Runtime* runtime) noexcept;

}  // namespace morvalen::rt::detail
