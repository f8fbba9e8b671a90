// Server text in the REST operations' log lines: a control character and a terminal escape
// arrive escaped, so an answer can neither forge a line nor drive the terminal.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/dxtrade/rest/orders.hpp"
#include "core/dxtrade/rest/short_locate.hpp"
#include "core/dxtrade/rest/subscriptions.hpp"
#include "core/dxtrade/rest/tests/rest_fixture.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "core/dxtrade/ws/tests/debug_capture.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::dxtrade {
namespace {

using namespace test;

const std::string kHostile =
    "a\x1b[31mb\x07"
    "c\nd";
const std::string kEscaped = "a\\u001b[31mb\\u0007c\\nd";
// The same text as a JSON string's content.
const std::string kHostileJson = R"(a\u001b[31mb\u0007c\nd)";

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(RestLogLines, ServerTextIsEscaped) {
  set_wire_log_enabled(false);
  RestServer server;
  server.answer("/api/shortlocate/accept", 200, kHostile);
  server.answer("/api/shortlocate/issue", 200,
                R"({"status":"FAILED","message":")" + kHostileJson + R"("})");
  server.answer("/api/marketdata", 200, kHostile);
  auto ctx = rest_context(server.base_url(), "ACC");
  dxtrade::testing::DebugCapture capture;
  EXPECT_TRUE(dxtrade_accept_short_locate(ctx, "L1"));
  EXPECT_FALSE(dxtrade_request_short_locate(ctx, "GME", 1));
  EXPECT_TRUE(dxtrade_subscribe_quotes(ctx, {"AAPL"}));
  *ctx.session.cookies.lock() = CookieMap{{"k\x1b[0m", "v"}};
  (void)dxtrade_decline_short_locate(ctx, "L1");  // its cookie line comes before any answer

  const auto lines = capture.lines();
  EXPECT_TRUE(has(lines, "[sls] accept response (200): " + kEscaped));
  EXPECT_TRUE(has(lines, "[sls] issue REJECTED by server: " + kEscaped));
  EXPECT_TRUE(has(lines, "[quotes] marketdata subscribe response (200): " + kEscaped));
  EXPECT_TRUE(has(lines, R"([sls] Cookie keys: ["k\u001b[0m"] (len=7))"));
  for (const auto& l : lines)
    EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
}

// The "[order]" lines are plain standard-error lines: the writer escapes them.
std::string on_stderr(const std::string& line) {
  ::testing::internal::CaptureStderr();
  rt::stderr_line(line);
  return ::testing::internal::GetCapturedStderr();
}

TEST(RestLogLines, PreCheckAnswerIsEscaped) {
  EXPECT_EQ(on_stderr(precheck_line(500, kHostile)),
            "[order] pre-check response (500): " + kEscaped + "\n");
  // Cut to its first 500 characters before escaping: the escapes do not count.
  const std::string long_body = std::string(499, 'x') + "\x1b" + "tail";
  EXPECT_EQ(on_stderr(precheck_line(200, long_body)),
            "[order] pre-check response (200): " + std::string(499, 'x') + "\\u001b\n");
}

}  // namespace
}  // namespace morvalen::dxtrade
