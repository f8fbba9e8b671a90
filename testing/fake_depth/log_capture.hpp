#pragma once
// Captures the console log lines of some log targets as "level|target|message", for tests,
// through the console's own guard, so a line reads as the console would show it.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/rt/log_sink.hpp"

namespace morvalen::testing {

class LogCapture {
 public:
  // `capacity`: the newest lines kept.
  explicit LogCapture(std::vector<std::string> targets, std::size_t capacity = 4096)
      : targets_(std::move(targets)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity);
    sink_->set_pattern("%l|%n|%v");
    auto safe = rt::safe_text_sink(sink_);
    for (const auto& t : targets_) {
      spdlog::drop(t);
      auto logger = std::make_shared<spdlog::logger>(t, safe);
      logger->set_level(spdlog::level::trace);
      spdlog::register_logger(logger);
    }
  }
  ~LogCapture() {
    for (const auto& t : targets_)
      spdlog::drop(t);
  }

  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& l : out)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
        l.pop_back();
    return out;
  }
  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& l : lines())
      n += l.find(part) != std::string::npos;
    return n;
  }
  // Polls until `times` lines hold `part`; false when they did not in time.
  bool wait_for(const std::string& part, std::size_t times = 1,
                std::chrono::milliseconds limit = std::chrono::milliseconds(30'000)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (count(part) >= times)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::vector<std::string> targets_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace morvalen::testing
