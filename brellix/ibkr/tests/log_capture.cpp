#include "brellix/ibkr/tests/log_capture.hpp"

#include <algorithm>
#include <thread>

#include <spdlog/spdlog.h>

namespace brellix::testing {

namespace {
const char* const kTargets[] = {"brellix::ibkr", "brellix::ibkr_client"};
}

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(2048)) {
  sink_->set_pattern("%l|%n|%v");
  for (const char* target : kTargets) {
    spdlog::drop(target);
    auto logger = std::make_shared<spdlog::logger>(target, sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
}

LogCapture::~LogCapture() {
  for (const char* target : kTargets)
    spdlog::drop(target);
}

std::vector<std::string> LogCapture::lines() const {
  auto out = sink_->last_formatted();
  for (auto& l : out) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
      l.pop_back();
  }
  return out;
}

std::vector<std::string> LogCapture::matching(const std::string& prefix) const {
  std::vector<std::string> out;
  for (auto& l : lines()) {
    if (l.rfind(prefix, 0) == 0)
      out.push_back(l);
  }
  return out;
}

bool LogCapture::contains(const std::string& line) const {
  auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

bool LogCapture::wait_for(const std::string& line, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (contains(line))
      return true;
    if (std::chrono::steady_clock::now() >= until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace brellix::testing
