#include "core/dxtrade/session/request.hpp"

#include <gtest/gtest.h>

#include "core/dxtrade/session/tests/fixture.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "testing/fake_web_server/fake_web_server.hpp"

namespace morvalen::dxtrade {
namespace {

using morvalen::testing::FakeHttpResponse;
using morvalen::testing::FakeScript;
using morvalen::testing::FakeWebServer;
using morvalen::testing::RecordedRequest;
using test::Pairs;

const std::string kUa = net::kBrowserUserAgent;

Pairs rest_headers(const std::string& base, const std::string& csrf, const std::string& tid,
                   const std::string& cookie) {
  return {{"Content-Type", "application/json; charset=UTF-8"},
          {"Accept", "*/*"},
          {"Accept-Language", "en-US,en;q=0.9"},
          {"Accept-Encoding", "gzip, deflate, br, zstd"},
          {"X-Requested-With", "XMLHttpRequest"},
          {"X-CSRF-Token", csrf},
          {"X-Atmosphere-tracking-id", tid},
          {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
          {"Sec-CH-UA-Mobile", "?0"},
          {"Sec-CH-UA-Platform", R"("Linux")"},
          {"Sec-Fetch-Dest", "empty"},
          {"Sec-Fetch-Mode", "cors"},
          {"Sec-Fetch-Site", "same-origin"},
          {"Origin", base},
          {"Referer", base + "/"},
          {"Cookie", cookie}};
}

Pairs with_agent(const FakeWebServer& server, Pairs ours, Pairs tail = {}) {
  Pairs all = {{"Host", "127.0.0.1:" + std::to_string(server.port())}, {"User-Agent", kUa}};
  all.insert(all.end(), ours.begin(), ours.end());
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

TEST(DxTradeRequest, ConstantsHaveTheirLengths) {
  EXPECT_EQ(kSecChUa.size(), 65u);
  EXPECT_EQ(kSecChUaPlatform.size(), 7u);
}

TEST(DxTradeRequest, HeaderListsOfGetAndPost) {
  FakeScript s;
  s.http = [](const RecordedRequest& r) {
    if (r.target == "/api/users/settings") {
      return FakeHttpResponse::text(200, "{}", {{"Set-Cookie", "srv=1; Path=/"}});
    }
    return FakeHttpResponse::text(200, "{}");
  };
  FakeWebServer server(s);
  const std::string base = server.base_url();
  DxTradeSession session{base, "", "", test::trusting_agent(), DxTradeCookieJar()};

  auto get = dxtrade_request(session, "GET", base + "/api/users/settings", "");
  ASSERT_TRUE(get) << get.error().text;
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "{}");

  session.csrf_token = "tok";
  session.tracking_id = "tid-1";
  *session.cookies.lock() = {{"sid", "abc"}};
  auto post = dxtrade_request(session, "POST", base + "/api/orders/single", "");
  ASSERT_TRUE(post) << post.error().text;
  auto put = dxtrade_request(session, "PUT", base + "/api/x", R"({"a":1})");
  ASSERT_TRUE(put);
  auto del = dxtrade_request(session, "DELETE", base + "/api/y", "");
  ASSERT_TRUE(del);

  const auto rec = server.requests();
  ASSERT_EQ(rec.size(), 4u);
  // Empty token, tracking id and cookies still go, with empty values; no body on GET.
  EXPECT_EQ(rec[0].headers, with_agent(server, rest_headers(base, "", "", "")));
  EXPECT_EQ(rec[0].body, "");
  // From then on the agent's own cookie line follows ours.
  EXPECT_EQ(rec[1].method, "POST");
  EXPECT_EQ(rec[1].headers, with_agent(server, rest_headers(base, "tok", "tid-1", "sid=abc"),
                                       {{"Cookie", "srv=1"}, {"Content-Length", "0"}}));
  EXPECT_EQ(rec[2].method, "PUT");
  EXPECT_EQ(rec[2].body, R"({"a":1})");
  EXPECT_EQ(rec[2].header_values("Content-Length"), std::vector<std::string>{"7"});
  EXPECT_EQ(rec[3].method, "DELETE");
  EXPECT_EQ(rec[3].headers, with_agent(server, rest_headers(base, "tok", "tid-1", "sid=abc"),
                                       {{"Cookie", "srv=1"}}));
}

TEST(DxTradeRequest, AnyStatusIsAResponseAndItsCookiesAreMerged) {
  FakeScript s;
  s.http = [](const RecordedRequest&) {
    return FakeHttpResponse::text(
        404, "not here",
        {{"Set-Cookie", "a=1; Path=/; HttpOnly"}, {"set-cookie", "a=2"}, {"SET-COOKIE", "b= x "}});
  };
  FakeWebServer server(s);
  DxTradeSession session{server.base_url(), "", "", test::trusting_agent(), DxTradeCookieJar()};
  auto r = dxtrade_request(session, "GET", server.base_url() + "/nope", "");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "not here");
  EXPECT_EQ(session.cookies.snapshot(), (CookieMap{{"a", "2"}, {"b", "x"}}));
}

TEST(DxTradeRequest, CookieMergeTableThroughTheServer) {
  struct Case {
    std::vector<std::string> set_cookies;
    CookieMap expected;
  };
  const std::vector<Case> cases = {
      {{"JSESSIONID=s1; Path=/; HttpOnly"}, {{"JSESSIONID", "s1"}}},
      {{" n = v ; Secure"}, {{"n", "v"}}},
      {{"flag; x=1"}, {}},
      {{"e="}, {{"e", ""}}},
      {{"t=a=b"}, {{"t", "a=b"}}},
      {{"d=1", "d=2"}, {{"d", "2"}}},
  };
  std::size_t index = 0;
  FakeScript s;
  s.http = [&](const RecordedRequest&) {
    FakeHttpResponse r = FakeHttpResponse::text(200, "");
    for (const auto& v : cases[index].set_cookies)
      r.headers.emplace_back("Set-Cookie", v);
    return r;
  };
  FakeWebServer server(s);
  for (index = 0; index < cases.size(); ++index) {
    DxTradeSession session{server.base_url(), "", "", test::trusting_agent(), DxTradeCookieJar()};
    ASSERT_TRUE(dxtrade_request(session, "GET", server.base_url() + "/", ""));
    EXPECT_EQ(session.cookies.snapshot(), cases[index].expected) << index;
  }
}

TEST(DxTradeRequest, TransportFailureLeavesTheJar) {
  std::uint16_t port;
  { port = FakeWebServer(FakeScript{}).port(); }
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  DxTradeSession session{base, "", "", test::trusting_agent(),
                         DxTradeCookieJar(CookieMap{{"k", "v"}})};
  auto r = dxtrade_request(session, "GET", base + "/", "");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  EXPECT_EQ(session.cookies.snapshot(), (CookieMap{{"k", "v"}}));
}

TEST(DxTradePostXhr, HeadersQueryAndRefusal) {
  FakeScript s;
  s.http = [](const RecordedRequest& r) {
    if (r.target.find("refuse") != std::string::npos) {
      return FakeHttpResponse::text(403, "denied", {{"Set-Cookie", "after=1"}});
    }
    return FakeHttpResponse::text(200, "", {{"Set-Cookie", "sw=ok"}});
  };
  FakeWebServer server(s);
  const std::string base = server.base_url();
  auto agent = test::trusting_agent();

  CookieMap cookies{{"sid", "abc"}};
  auto ok = dxtrade_post_xhr(agent, base, "tok", "ACC-1.x_~", cookies);
  ASSERT_TRUE(ok);
  Pairs expected = rest_headers(base, "tok", "", "sid=abc");
  expected.erase(expected.begin() + 6);  // no tracking id
  const auto rec = server.requests();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].method, "POST");
  EXPECT_EQ(rec[0].target, "/api/accounts/switch?accountId=ACC-1.x_~");
  EXPECT_EQ(rec[0].headers, with_agent(server, expected));
  EXPECT_EQ(cookies, (CookieMap{{"sid", "abc"}, {"sw", "ok"}}));

  const std::string ours = build_cookie_header(cookies);
  std::string err_out = test::stderr_of([&] {
    auto refused = dxtrade_post_xhr(agent, base, "tok", "refuse me/&", cookies);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body, "denied");
  });
  EXPECT_NE(err_out.find("[auth] switch_account got 403 for account refuse me/&: denied\n"),
            std::string::npos)
      << err_out;
  EXPECT_EQ(server.requests().back().target, "/api/accounts/switch?accountId=refuse%20me%2F%26");
  Pairs second = rest_headers(base, "tok", "", ours);
  second.erase(second.begin() + 6);
  EXPECT_EQ(server.requests().back().headers, with_agent(server, second, {{"Cookie", "sw=ok"}}));
  EXPECT_EQ(cookies.at("after"), "1");
}

// The refusal's line carries the server's body and the account id escaped.
TEST(DxTradePostXhr, RefusalLineEscapesOutsideText) {
  FakeScript s;
  s.http = [](const RecordedRequest&) {
    return FakeHttpResponse::text(403, "no\x1b[31m\r\x07way");
  };
  FakeWebServer server(s);
  CookieMap cookies;
  std::string err_out = test::stderr_of([&] {
    auto refused =
        dxtrade_post_xhr(test::trusting_agent(), server.base_url(), "", "A\x1b[2J\n", cookies);
    ASSERT_TRUE(refused);
  });
  EXPECT_NE(err_out.find("[auth] switch_account got 403 for account A\\u001b[2J\\n: "
                         "no\\u001b[31m\\r\\u0007way\n"),
            std::string::npos)
      << err_out;
  EXPECT_EQ(err_out.find('\x1b'), std::string::npos);
}

TEST(DxTradePostXhr, TransportFailureIsAnHttpError) {
  std::uint16_t port;
  { port = FakeWebServer(FakeScript{}).port(); }
  CookieMap cookies;
  auto r = dxtrade_post_xhr(test::trusting_agent(), "https://127.0.0.1:" + std::to_string(port), "",
                            "A", cookies);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), core::BrokerErrorKind::Http);
  EXPECT_EQ(r.error().display().rfind("HTTP error: ", 0), 0u);
}

TEST(HttpErrorFromResponse, Texts) {
  EXPECT_EQ(http_error_from_response(net::HttpTransportError{"boom"}),
            core::BrokerError::http("boom"));
  EXPECT_EQ(http_error_from_response(net::HttpResponse{500, "https://h/p", {}, "oops"}),
            core::BrokerError::http("HTTP 500 from https://h/p: oops"));
  EXPECT_EQ(http_error_from_response(net::HttpResponse{502, "https://h/", {}, "\xff"}),
            core::BrokerError::http("HTTP 502 from https://h/: "));
}

TEST(PercentEncode, Component) {
  EXPECT_EQ(percent_encode_component("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode_component("a b+c/é"), "a%20b%2Bc%2F%C3%A9");
}

}  // namespace
}  // namespace morvalen::dxtrade
