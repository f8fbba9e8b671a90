#include "core/dxtrade/session/wire_log.hpp"

#include <gtest/gtest.h>

#include "core/dxtrade/session/login.hpp"
#include "core/dxtrade/session/request.hpp"
#include "core/dxtrade/session/tests/fixture.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "testing/fake_web_server/fake_web_server.hpp"

namespace morvalen::dxtrade {
namespace {

using morvalen::testing::FakeHttpResponse;
using morvalen::testing::FakeScript;
using morvalen::testing::FakeWebServer;
using morvalen::testing::FakeWsPeer;
using morvalen::testing::RecordedRequest;
using namespace std::chrono_literals;

bool has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

class WireLog : public ::testing::Test {
 protected:
  void SetUp() override { set_wire_log_enabled(true); }
  void TearDown() override { set_wire_log_enabled(true); }
};

TEST_F(WireLog, LogInLeavesNoSecretInTheLog) {
  const std::string password = "pw-S3CRET";
  const std::string token = "csrf-S3CRET";
  const std::string session = "sess-S3CRET";
  const std::string auth = "auth-S3CRET";
  FakeScript s;
  s.http = [&](const RecordedRequest& r) {
    if (r.target == "/") {
      return FakeHttpResponse::text(200,
                                    "<meta name=\"csrf\" content=\"" + token + "\">\n<p>hello</p>",
                                    {{"Set-Cookie", "JSESSIONID=" + session + "; Path=/"}});
    }
    return FakeHttpResponse::text(200, R"({"loginInfoTO":{"successful":true}})",
                                  {{"Set-Cookie", "AUTH=" + auth}});
  };
  FakeWebServer server(s);
  const std::string base = server.base_url();
  auto agent = test::trusting_agent();
  CookieMap cookies;
  std::string csrf;
  const std::string log = test::stderr_of([&] {
    auto page = dxtrade_fetch_login_page(agent, base, cookies);
    ASSERT_TRUE(page);
    csrf = *page;
    ASSERT_TRUE(dxtrade_login(agent, base, "trader", password, cookies));
    DxTradeSession sess{base, csrf, "tid", agent, DxTradeCookieJar(cookies)};
    ASSERT_TRUE(dxtrade_request(sess, "GET", base + "/api/users/settings", ""));
  });
  EXPECT_EQ(csrf, token);
  // The exchange used the real values.
  const auto rec = server.requests();
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_EQ(rec[1].body, R"({"password":"pw-S3CRET","username":"trader"})");
  EXPECT_EQ(rec[2].header_values("X-CSRF-Token"), std::vector<std::string>{token});

  for (const auto& secret : {password, token, session, auth}) {
    EXPECT_FALSE(has(log, secret)) << secret << " in\n" << log;
  }
  EXPECT_TRUE(has(log, "[wire/http-tx] method=GET url=" + base +
                           " headers=[Accept=text/html,application/xhtml+xml"));
  EXPECT_TRUE(has(log, "Upgrade-Insecure-Requests=1] <no-body>\n"));
  EXPECT_TRUE(has(log,
                  "[wire/http-rx] status=200 headers=[set-cookie=<masked>, "
                  "content-length=") ||
              has(log, "[wire/http-rx] status=200 headers=[set-cookie=<masked>"));
  EXPECT_TRUE(has(log, "text=<meta name=\"csrf\" content=\"<masked>\">\\n<p>hello</p>\n"));
  EXPECT_TRUE(has(log, "[wire/http-tx] method=POST url=" + base + "/api/auth/login headers=["));
  EXPECT_TRUE(
      has(log, ", Cookie=<masked>] text={\"password\":\"<masked>\",\"username\":\"trader\"}\n"));
  EXPECT_TRUE(has(log, "X-CSRF-Token=<masked>, X-Atmosphere-tracking-id=tid,"));
}

TEST_F(WireLog, ResponseLineMasksEverySetCookieAndReturnsRealValues) {
  net::HttpResponse res{201,
                        "https://h/",
                        {{"Set-Cookie", "a=1"}, {"X-K", "v"}, {"set-cookie", "b=2"}},
                        "line1\nline2"};
  LoggedHttpResponse out;
  const std::string log = test::stderr_of([&] { out = read_http_response_logged(std::move(res)); });
  EXPECT_EQ(out.status, 201);
  EXPECT_EQ(out.headers,
            (net::HttpHeaders{{"set-cookie", "a=1"}, {"x-k", "v"}, {"set-cookie", "b=2"}}));
  EXPECT_EQ(out.body, "line1\nline2");
  EXPECT_TRUE(has(log,
                  "] [wire/http-rx] status=201 headers=[set-cookie=<masked>, x-k=v, "
                  "set-cookie=<masked>] text=line1\\nline2\n"))
      << log;

  // A body that is no text reads as empty.
  auto bin = read_http_response_logged(net::HttpResponse{200, "", {}, "\xff\xfe"});
  EXPECT_EQ(bin.body, "");
}

TEST_F(WireLog, SwitchedOffWritesNothing) {
  const std::string log = test::stderr_of([] {
    set_wire_log_enabled(false);
    log_http_request("GET", "https://h/", {{"Cookie", "x"}}, std::nullopt);
    (void)read_http_response_logged(net::HttpResponse{200, "", {}, "b"});
    log_ws_local_close("bye");
  });
  EXPECT_TRUE(has(log, "[wire/cfg] wire_log_enabled=false\n"));
  EXPECT_FALSE(has(log, "[wire/http"));
  EXPECT_FALSE(has(log, "[wire/ws"));
}

TEST_F(WireLog, RequestLineMasksHeadersWhateverTheCase) {
  const std::string log = test::stderr_of([] {
    log_http_request("PUT", "https://h/api", {{"cookie", "c=1"}, {"x-csrf-token", "t"}, {"A", ""}},
                     std::string_view(R"({"password":"p"})"));
    log_ws_local_close("account_switch");
  });
  EXPECT_TRUE(has(log,
                  "] [wire/http-tx] method=PUT url=https://h/api headers=[cookie=<masked>, "
                  "x-csrf-token=<masked>, A=] text={\"password\":\"<masked>\"}\n"))
      << log;
  EXPECT_TRUE(
      has(log, "] [wire/ws-tx] opcode=Close len=0 local_initiated reason=account_switch\n"));
}

// A server's header text and a peer's close reason reach the line escaped, and a line beyond
// the wire log's bound (more than the debug log's own) is cut with a note.
TEST_F(WireLog, OutsideTextIsEscapedAndTheLineBounded) {
  const std::string big_value(70000, 'v');
  const std::string log = test::stderr_of([&] {
    (void)read_http_response_logged(
        net::HttpResponse{200, "", {{"X-Note", "a\x1b[31m\nb\xc2\x9b"}}, "caf\xc3\xa9"});
    log_ws_local_close("bye\r\nforged");
    log_http_request("GET", "https://h/", {{"X-Big", big_value}}, std::nullopt);
  });
  EXPECT_TRUE(has(log,
                  "] [wire/http-rx] status=200 headers=[x-note=a\\u001b[31m\\nb\\u009b] "
                  "text=caf\xc3\xa9\n"))
      << log;
  EXPECT_TRUE(has(log, "local_initiated reason=bye\\r\\nforged\n")) << log;
  const auto at = log.find("[wire/http-tx] method=GET url=https://h/ headers=[X-Big=vvv");
  ASSERT_NE(at, std::string::npos);
  const auto end = log.find('\n', at);
  const std::string line = log.substr(at, end - at);
  const std::string kept = "[wire/http-tx] method=GET url=https://h/ headers=[X-Big=";
  // 65536 bytes of text after the time stamp's "[...] ", then the note.
  const std::size_t text_kept = 65536 - kept.size();
  const std::size_t left_out = big_value.size() + std::string("] <no-body>").size() - text_kept;
  EXPECT_EQ(line, kept + std::string(text_kept, 'v') + "...[" + std::to_string(left_out) +
                      " bytes left out]");
}

TEST_F(WireLog, WebSocketMessagesBothWays) {
  FakeScript s;
  s.ws = [](FakeWsPeer& peer, const RecordedRequest&) {
    if (auto m = peer.read())
      peer.send_text("echo:" + m->payload);
    peer.send_binary(std::string("\x01\xff", 2));
    peer.close(4001, "bye");
  };
  FakeWebServer server(s);
  net::WsConnectOptions o;
  o.ca_file = morvalen::testing::test_ca_file();
  auto ws = net::WebSocket::connect({server.ws_base_url() + "/", {}}, o);
  ASSERT_TRUE(ws) << ws.error().text;
  set_ws_read_timeout(*ws, 5s);
  EXPECT_EQ(ws->read_timeout(), std::optional<std::chrono::milliseconds>(5s));
  const std::string log = test::stderr_of([&] {
    ASSERT_TRUE(ws_send_logged(*ws, net::WsMessage::text("a\nb")));
    auto m1 = ws_read_logged(*ws);
    ASSERT_TRUE(m1);
    EXPECT_EQ(m1->payload, "echo:a\nb");
    ASSERT_TRUE(ws_read_logged(*ws));
    auto close = ws_read_logged(*ws);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->kind, net::WsMessageKind::Close);
    auto after = ws_read_logged(*ws);  // errors are not logged
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, net::WsErrorKind::ConnectionClosed);
  });
  EXPECT_TRUE(has(log, "] [wire/ws-tx] opcode=Text len=3 text=a\\nb\n")) << log;
  EXPECT_TRUE(has(log, "] [wire/ws-rx] opcode=Text len=8 text=echo:a\\nb\n"));
  EXPECT_TRUE(has(log, "] [wire/ws-rx] opcode=Binary len=2 hex=01ff\n"));
  EXPECT_TRUE(has(log, "] [wire/ws-rx] opcode=Close len=29 text=code=Library(4001) reason=bye\n"));
  int lines = 0;
  for (char c : log)
    lines += c == '\n';
  EXPECT_EQ(lines, 4);
}

TEST_F(WireLog, SendLoggedCloseGoesThroughClose) {
  std::optional<std::pair<std::uint16_t, std::string>> seen;
  FakeScript s;
  s.ws = [&](FakeWsPeer& peer, const RecordedRequest&) {
    peer.read();
    seen = peer.client_close();
  };
  std::string log;
  {
    FakeWebServer server(s);
    net::WsConnectOptions o;
    o.ca_file = morvalen::testing::test_ca_file();
    auto ws = net::WebSocket::connect({server.ws_base_url() + "/", {}}, o);
    ASSERT_TRUE(ws) << ws.error().text;
    log = test::stderr_of([&] {
      EXPECT_TRUE(ws_send_logged(*ws, net::WsMessage::close_with(net::WsCloseFrame{1000, "done"})));
      EXPECT_TRUE(
          ws_send_logged(*ws, net::WsMessage::close_with(std::nullopt)).error().is_closed());
    });
  }
  EXPECT_TRUE(has(log, "] [wire/ws-tx] opcode=Close len=23 text=code=Normal reason=done\n")) << log;
  EXPECT_TRUE(has(log, "] [wire/ws-tx] opcode=Close len=0 text=\n"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->first, 1000);
  EXPECT_EQ(seen->second, "done");
}

}  // namespace
}  // namespace morvalen::dxtrade
