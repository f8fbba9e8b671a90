#include "platform/rt/lane.hpp"

#include <pthread.h>

#include "platform/rt/detail/lane_service.hpp"
#include "platform/rt/detail/run_loop.hpp"

namespace morvalen::rt::detail {

asio::execution_context::id LaneService::id;

LaneService::LaneService(asio::execution_context& owner)
    : asio::execution_context::service(owner), io_(std::make_unique<asio::io_context>(1)) {
  guard_.emplace(io_->get_executor());
  asio::use_service<WaitService>(*io_);
}

asio::io_context& LaneService::context_for(Runtime& runtime) {
  std::lock_guard lock(m_);
  if (!thread_.joinable() && !stopped_) {
    thread_ = std::thread([this, &runtime] {
      pthread_setname_np(pthread_self(), "rt-lane");
      set_current_runtime(&runtime);
      detail::run_until_stopped(*io_);
    });
  }
  return *io_;
}

LaneService::~LaneService() {
  shutdown();
}

void LaneService::stop() {
  std::thread running;
  {
    std::lock_guard lock(m_);
    if (stopped_)
      return;
    stopped_ = true;
    running = std::move(thread_);
  }
  guard_.reset();
  io_->stop();
  if (running.joinable())
    running.join();
}

void LaneService::destroy() {
  stop();
  io_.reset();
}

void LaneService::shutdown() {
  destroy();
}

namespace {

LaneService* find_lane(asio::io_context& runtime_context) {
  if (!asio::has_service<LaneService>(runtime_context))
    return nullptr;
  return &asio::use_service<LaneService>(runtime_context);
}

}  // namespace

void stop_lane(asio::io_context& runtime_context) {
  if (auto* lane = find_lane(runtime_context))
    lane->stop();
}

void destroy_lane(asio::io_context& runtime_context) {
  if (auto* lane = find_lane(runtime_context))
    lane->destroy();
}

asio::io_context& lane_context(Runtime& runtime) {
  return asio::use_service<LaneService>(runtime.context()).context_for(runtime);
}

}  // namespace morvalen::rt::detail
