#pragma once
// Captures what the feed's two log targets write, as "level|target|message" lines.

#include <chrono>
#include <string>
#include <vector>

#include "testing/fake_depth/log_capture.hpp"

namespace brellix::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // The lines whose message starts with `prefix` (level and target included in the line).
  std::vector<std::string> matching(const std::string& prefix) const;
  // Waits until a line equal to `line` is there.
  bool wait_for(const std::string& line,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  bool contains(const std::string& line) const;

 private:
  morvalen::testing::LogCapture capture_;
};

}  // namespace brellix::testing
