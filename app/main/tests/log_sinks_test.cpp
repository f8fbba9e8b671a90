// Every sink that writes a log line, given the same outside text: control characters and
// escape sequences come out escaped, a line break cannot start a line, a text beyond the
// sink's bound is cut with a note, and the sink's own prefix, colours and line feed stay.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "app/main/console_log.hpp"
#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "core/dxtrade/session/wire_log.hpp"
#include "platform/rt/log_target.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::app {
namespace {

namespace fs = std::filesystem;

struct Sink {
  const char* name;
  // Writes `text` (after the site's own words, `lead`) and returns everything it wrote.
  std::function<std::string(const std::string&)> write;
  std::string lead;
  // The sink's own part of a line before the message, matched as a prefix pattern.
  std::function<bool(const std::string&, std::size_t&)> own_prefix;
  std::size_t limit;
};

bool stamp_prefix(const std::string& line, std::size_t& at) {
  // "[YYYY-MM-DD HH:MM:SS.mmm] "
  if (line.size() < 26 || line[0] != '[' || line[24] != ']' || line[25] != ' ')
    return false;
  at = 26;
  return true;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogSinks : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = spdlog::default_logger();
    wire_was_on_ = dxtrade::wire_log_enabled();
    dir_ = fs::temp_directory_path() / ("morvalen_log_sinks_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dxtrade::set_wire_log_enabled(true);  // says so in a line of its own
    core::set_debug_log_file(dir_ / "debug.log", false);
  }
  void TearDown() override {
    spdlog::drop("morvalen2::log_sinks_test");
    spdlog::set_default_logger(previous_);
    dxtrade::set_wire_log_enabled(wire_was_on_);
    fs::remove_all(dir_);
  }
  std::shared_ptr<spdlog::logger> previous_;
  bool wire_was_on_ = false;
  fs::path dir_;
};

TEST_F(LogSinks, EverySinkEscapesAndBoundsTheTextItIsGiven) {
  const std::string huge(10 * 1024 * 1024, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::string shown;  // empty: the bound's cut of the text
  };
  const Case cases[] = {
      {"a control character", std::string("nul\0bel\a", 8), "nul\\u0000bel\\u0007"},
      {"an ANSI escape",
       "\x1b[2J\x1b[31mred\x1b[0m \xc2\x9b"
       "1m",
       "\\u001b[2J\\u001b[31mred\\u001b[0m \\u009b1m"},
      {"a line break", "one\r\n ERROR forged: two", "one\\r\\n ERROR forged: two"},
      {"UTF-8 and bad bytes", "caf\xc3\xa9 \xe2\x82\xac \xff", "caf\xc3\xa9 \xe2\x82\xac \\xff"},
      {"an oversize text", huge, ""},
  };

  const Sink sinks[] = {
      {"console",
       [](const std::string& text) {
         install_console_log(true);
         ::testing::internal::CaptureStdout();
         rt::target_logger("morvalen2::log_sinks_test")->warn("[t] {}", text);
         return ::testing::internal::GetCapturedStdout();
       },
       "[t] ",
       [](const std::string& line, std::size_t& at) {
         // "<time>Z <colour> WARN<reset> morvalen2::log_sinks_test: "
         const std::string tail = " WARN\x1b[m morvalen2::log_sinks_test: ";
         const auto z = line.find("Z \x1b[");
         const auto t = line.find(tail);
         if (z != 26 || t == std::string::npos || t > 40)
           return false;
         at = t + tail.size();
         return true;
       },
       rt::kLogTextLimit},
      {"debug log",
       [this](const std::string& text) {
         ::testing::internal::CaptureStderr();
         core::write_debug_line("[t] " + text);
         std::string out = ::testing::internal::GetCapturedStderr();
         // The file holds the same line.
         std::string file = read_file(dir_ / "debug.log");
         fs::remove(dir_ / "debug.log");
         EXPECT_EQ(file, out);
         return out;
       },
       "[t] ", stamp_prefix, core::kDebugLineLimit},
      {"standard-error line",
       [](const std::string& text) {
         ::testing::internal::CaptureStderr();
         rt::stderr_line("[t] " + text);
         return ::testing::internal::GetCapturedStderr();
       },
       "[t] ",
       [](const std::string&, std::size_t& at) {
         at = 0;
         return true;
       },
       rt::kLogTextLimit},
      {"wire log",
       [this](const std::string& text) {
         ::testing::internal::CaptureStderr();
         dxtrade::log_ws_local_close(text);
         fs::remove(dir_ / "debug.log");
         return ::testing::internal::GetCapturedStderr();
       },
       "[wire/ws-tx] opcode=Close len=0 local_initiated reason=", stamp_prefix, 65536},
  };

  for (const auto& sink : sinks) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(sink.name) + ", " + c.what);
      std::string shown = c.shown;
      if (shown.empty()) {
        const std::size_t kept = sink.limit - sink.lead.size();
        shown = c.text.substr(0, kept) + "...[" + std::to_string(c.text.size() - kept) +
                " bytes left out]";
      }
      const std::string out = sink.write(c.text);
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line, ending in a line feed";
      EXPECT_EQ(out.find('\r'), std::string::npos);
      const std::string line = out.substr(0, out.size() - 1);
      std::size_t at = 0;
      ASSERT_TRUE(sink.own_prefix(line, at)) << line.substr(0, 80);
      EXPECT_EQ(line.substr(at), sink.lead + shown);
    }
  }
}

}  // namespace
}  // namespace morvalen::app
