#pragma once
// Switches the debug log on into a private file for one test and reads back its messages.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/debug_log/debug_log.hpp"

namespace morvalen::dxtrade::testing {

class DebugCapture {
 public:
  DebugCapture() {
    static std::atomic<int> counter{0};
    path_ =
        std::filesystem::temp_directory_path() / ("dxtrade_ws_test_" + std::to_string(::getpid()) +
                                                  "_" + std::to_string(counter++) + ".log");
    std::filesystem::remove(path_);
    core::set_debug_log_file(path_, true);
  }
  ~DebugCapture() {
    core::set_debug_log_enabled(false);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  // The messages written so far, without their time stamps.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      const size_t cut = line.find("] ");
      out.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
    }
    return out;
  }

 private:
  std::filesystem::path path_;
};

// An expected debug line; "{err}" stands for the JSON reader's (non-empty) error text.
inline bool line_matches(const std::string& expected, const std::string& actual) {
  const size_t hole = expected.find("{err}");
  if (hole == std::string::npos)
    return expected == actual;
  const std::string head = expected.substr(0, hole);
  const std::string tail = expected.substr(hole + 5);
  return actual.size() > head.size() + tail.size() && actual.compare(0, head.size(), head) == 0 &&
         actual.compare(actual.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace morvalen::dxtrade::testing
