/*
 * Narrows the shared log capture to the feed's two log targets and answers queries by copying the
 * lines out and scanning that copy, so each query sees the log as it was at one moment.
 */
#include "brellix/ibkr/tests/log_capture.hpp"

#include <algorithm>
#include <thread>

namespace brellix::testing {

LogCapture::LogCapture() : capture_({"brellix::ibkr", "brellix::ibkr_client"}, 2048) {}

LogCapture::~LogCapture() = default;

std::vector<std::string> LogCapture::lines() const {
  return capture_.lines();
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

// Polls every 5 ms and looks before testing the deadline, so a line already there succeeds even
// with a zero timeout.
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
