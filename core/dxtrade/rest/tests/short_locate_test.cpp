#include "core/dxtrade/rest/short_locate.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/dxtrade/rest/tests/rest_fixture.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "core/dxtrade/ws/tests/debug_capture.hpp"

namespace morvalen::dxtrade {
namespace {

using namespace test;

TEST(ShortLocate, RequestsCarryTheirQueryAndNoBody) {
  set_wire_log_enabled(false);
  RestServer server;
  for (const char* path :
       {"/api/shortlocate/issue", "/api/shortlocate/accept", "/api/shortlocate/decline"})
    server.answer(path, 200, R"({"status":"PENDING"})");
  const auto ctx = rest_context(server.base_url(), "ACC");
  dxtrade::testing::DebugCapture capture;
  ASSERT_TRUE(dxtrade_request_short_locate(ctx, "BRK/B é", 100));
  ASSERT_TRUE(dxtrade_accept_short_locate(ctx, "L&1"));
  ASSERT_TRUE(dxtrade_decline_short_locate(ctx, "L 2"));
  ASSERT_TRUE(dxtrade_request_short_locate(rest_context(server.base_url(), std::nullopt), "X", 5));
  const auto rec = server.requests();
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_EQ(rec[0].target,
            "/api/shortlocate/issue?accountId=ACC&symbol=BRK%2FB%20%C3%A9&quantity=100");
  EXPECT_EQ(rec[1].target, "/api/shortlocate/accept?accountId=ACC&shortLocateOrderId=L%261");
  EXPECT_EQ(rec[2].target, "/api/shortlocate/decline?accountId=ACC&locateId=L%202");
  EXPECT_EQ(rec[3].target, "/api/shortlocate/issue?accountId=&symbol=X&quantity=5");
  for (const auto& r : rec) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.headers, server.expected_headers(0));
  }
  const auto lines = capture.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "[sls] POST " + server.base_url() +
                "/api/shortlocate/issue?accountId=ACC&symbol=BRK%2FB%20%C3%A9&quantity=100"
                " (issue)");
  EXPECT_EQ(lines[1], R"([sls] Cookie keys: ["sid"] (len=7))");
  EXPECT_EQ(lines[2], R"([sls] issue response (200): {"status":"PENDING"})");
}

TEST(ShortLocate, AnswersAndTheirTexts) {
  set_wire_log_enabled(false);
  RestServer server;
  const auto ctx = rest_context(server.base_url(), "ACC");
  enum Op { Issue, Accept, Decline };
  struct Case {
    Op op;
    unsigned status;
    std::string body;
    std::optional<std::string> error;  // none: success
  };
  const Case cases[] = {
      {Issue, 200, R"({"status":"PENDING"})", std::nullopt},
      {Issue, 200, R"({"status":"FAILED","message":"no shares"})",
       "REJECTED: Short locate for GME rejected by broker (no shares)"},
      {Issue, 200, R"({"status":"ERROR"})",
       "REJECTED: Short locate for GME rejected by broker (unknown error)"},
      {Accept, 200, R"({"status":"FAILED","message":"late"})",
       "Short locate accept rejected: late"},
      {Accept, 200, "", std::nullopt},
      {Accept, 200, "not json", std::nullopt},
      {Decline, 409, R"({"error":"gone"})",
       "REJECTED: Short locate decline (L1) rejected by broker (gone)"},
      {Decline, 409, "<html>conflict</html>", "Short locate decline failed: HTTP 409"},
      {Issue, 400, R"({"message":"m","error":"e"})",
       "REJECTED: Short locate for GME rejected by broker (m)"},
      {Issue, 400, R"({"message":"","error":"e"})",
       "REJECTED: Short locate for GME rejected by broker (e)"},
      {Accept, 500, "", "Short locate accept failed: HTTP 500"},
      {Accept, 302, "", "Short locate accept failed: HTTP 302"},
  };
  for (const auto& c : cases) {
    const char* path = c.op == Issue    ? "/api/shortlocate/issue"
                       : c.op == Accept ? "/api/shortlocate/accept"
                                        : "/api/shortlocate/decline";
    if (c.status == 302)
      server.answer(path, FakeHttpResponse::redirect(302, "/login"));
    else
      server.answer(path, c.status, c.body);
    dxtrade::testing::DebugCapture capture;
    core::BrokerResult<void> r = c.op == Issue    ? dxtrade_request_short_locate(ctx, "GME", 10)
                                 : c.op == Accept ? dxtrade_accept_short_locate(ctx, "L1")
                                                  : dxtrade_decline_short_locate(ctx, "L1");
    if (!c.error) {
      EXPECT_TRUE(r) << c.body << ": " << r.error().display();
      continue;
    }
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().display(), "HTTP error: " + *c.error);
    const auto lines = capture.lines();
    const bool refusal_line = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("[sls] issue REJECTED by server: ", 0) == 0;
    });
    EXPECT_EQ(refusal_line, c.op == Issue && c.status == 200) << c.body;
  }
  EXPECT_EQ(server.requests().back().target.find("/login"), std::string::npos);

  dxtrade::testing::DebugCapture capture;
  auto dead = dxtrade_decline_short_locate(rest_context(dead_base_url()), "L1");
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().display().rfind("HTTP error: Short locate decline failed: ", 0), 0u);
  const auto lines = capture.lines();
  EXPECT_EQ(lines.back().rfind("[sls] decline FAILED (network): ", 0), 0u);
}

TEST(ShortLocate, LongAnswersAreCutAndAnEmptyJarHasOneEmptyName) {
  set_wire_log_enabled(false);
  RestServer server;
  server.answer("/api/shortlocate/accept", 200, std::string(700, 'y'));
  auto ctx = rest_context(server.base_url());
  *ctx.session.cookies.lock() = CookieMap{};
  dxtrade::testing::DebugCapture capture;
  ASSERT_TRUE(dxtrade_accept_short_locate(ctx, "L1"));
  const auto lines = capture.lines();
  EXPECT_EQ(lines[1], R"([sls] Cookie keys: [""] (len=0))");
  EXPECT_EQ(lines[2], "[sls] accept response (200): " + std::string(500, 'y'));
}

}  // namespace
}  // namespace morvalen::dxtrade
