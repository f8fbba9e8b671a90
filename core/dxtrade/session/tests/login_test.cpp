#include "core/dxtrade/session/login.hpp"

#include <gtest/gtest.h>

#include "core/dxtrade/session/tests/fixture.hpp"
#include "testing/fake_web_server/fake_web_server.hpp"

namespace morvalen::dxtrade {
namespace {

using morvalen::testing::FakeHttpResponse;
using morvalen::testing::FakeScript;
using morvalen::testing::FakeWebServer;
using morvalen::testing::RecordedRequest;
using test::Pairs;

const char* kPage =
    R"(<html><head><meta name="csrf" content="tok-123"><title>x</title></head></html>)";

// The log-in page at "/" and the log-in reply scripted by the test.
struct LoginServer {
  unsigned login_status = 200;
  std::string login_body = R"({"loginInfoTO":{"successful":true}})";
  std::string page = kPage;
  unsigned page_status = 200;
  FakeWebServer server{script()};

  FakeScript script() {
    FakeScript s;
    s.http = [this](const RecordedRequest& r) {
      if (r.target == "/") {
        return FakeHttpResponse::text(page_status, page,
                                      {{"Set-Cookie", "JSESSIONID=page1; Path=/; HttpOnly"}});
      }
      if (r.target == "/api/auth/login") {
        return FakeHttpResponse::text(login_status, login_body, {{"Set-Cookie", "auth=yes"}});
      }
      return FakeHttpResponse::text(404, "");
    };
    return s;
  }
};

TEST(LoginPage, HeadersTokenAndCookies) {
  LoginServer fake;
  auto agent = test::trusting_agent();
  CookieMap cookies;
  auto token = dxtrade_fetch_login_page(agent, fake.server.base_url(), cookies);
  ASSERT_TRUE(token) << token.error().display();
  EXPECT_EQ(*token, "tok-123");
  EXPECT_EQ(cookies, (CookieMap{{"JSESSIONID", "page1"}}));
  const auto rec = fake.server.requests();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].method, "GET");
  EXPECT_EQ(rec[0].target, "/");
  const Pairs expected = {
      {"Host", "127.0.0.1:" + std::to_string(fake.server.port())},
      {"User-Agent", net::kBrowserUserAgent},
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,"
       "*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", R"("Linux")"},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"}};
  EXPECT_EQ(rec[0].headers, expected);

  // Fetched again, the page carries the agent's own cookie line after our headers.
  ASSERT_TRUE(dxtrade_fetch_login_page(agent, fake.server.base_url(), cookies));
  auto again = expected;
  again.emplace_back("Cookie", "JSESSIONID=page1");
  EXPECT_EQ(fake.server.requests().at(1).headers, again);
}

TEST(LoginPage, WithoutTokenOrFailing) {
  LoginServer fake;
  fake.page = "<html>no token here</html>";
  auto agent = test::trusting_agent();
  CookieMap cookies;
  auto token = dxtrade_fetch_login_page(agent, fake.server.base_url(), cookies);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "");

  fake.page_status = 500;
  fake.page = "oops";
  CookieMap untouched;
  auto failed = dxtrade_fetch_login_page(agent, fake.server.base_url(), untouched);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            core::BrokerError::http("HTTP 500 from " + fake.server.base_url() + "/: oops"));
  EXPECT_TRUE(untouched.empty());  // cookies of a refused request are not kept
}

TEST(Login, SendsTheCredentialsWithThePageCookies) {
  LoginServer fake;
  auto agent = test::trusting_agent();
  const std::string base = fake.server.base_url();
  CookieMap cookies;
  ASSERT_TRUE(dxtrade_fetch_login_page(agent, base, cookies));
  auto ok = dxtrade_login(agent, base, "u", "p", cookies);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(cookies, (CookieMap{{"JSESSIONID", "page1"}, {"auth", "yes"}}));

  const auto rec = fake.server.requests();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[1].method, "POST");
  EXPECT_EQ(rec[1].target, "/api/auth/login");
  EXPECT_EQ(rec[1].body, R"({"password":"p","username":"u"})");
  // Our 14 headers, then the agent's own Cookie line from its store.
  const Pairs expected = {
      {"Host", "127.0.0.1:" + std::to_string(fake.server.port())},
      {"User-Agent", net::kBrowserUserAgent},
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", R"("Linux")"},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", base},
      {"Referer", base + "/"},
      {"Cookie", "JSESSIONID=page1"},
      {"Cookie", "JSESSIONID=page1"},
      {"Content-Length", "31"}};
  EXPECT_EQ(rec[1].headers, expected);
}

TEST(Login, BodyEscapesTheCredentials) {
  EXPECT_EQ(login_request_body("u", "p"), R"({"password":"p","username":"u"})");
  EXPECT_EQ(login_request_body("a\"b", "c\\d\n"), R"({"password":"c\\d\n","username":"a\"b"})");
}

TEST(Login, FailureTexts) {
  struct Case {
    unsigned status;
    std::string body;
    std::optional<core::BrokerError> expected;  // none: success
  };
  LoginServer fake;
  const std::string url = fake.server.base_url() + "/api/auth/login";
  const std::vector<Case> cases = {
      {200, R"({"loginInfoTO":{"successful":true},"x":1})", std::nullopt},
      {200, R"({"loginInfoTO":{"successful":false,"reason":"bad"}})",
       core::BrokerError::login("Login failed: {\n  \"loginInfoTO\": {\n    \"reason\": \"bad\",\n"
                                "    \"successful\": false\n  }\n}")},
      {200, R"({"loginInfoTO":{"successful":"true"}})",
       core::BrokerError::login("Login failed: {\n  \"loginInfoTO\": {\n"
                                "    \"successful\": \"true\"\n  }\n}")},
      {200, R"({"other":[1,2.5,null,[]]})",
       core::BrokerError::login("Login failed: {\n  \"other\": [\n    1,\n    2.5,\n    null,\n"
                                "    []\n  ]\n}")},
      {200, "[]", core::BrokerError::login("Login failed: []")},
      {200, "<html>error</html>",
       core::BrokerError::login(
           "Failed to parse login response: expected value at line 1 column 1")},
      {401, "unauthorized", core::BrokerError::http("HTTP 401 from " + url + ": unauthorized")},
  };
  auto agent = test::trusting_agent();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.login_status = c.status;
    fake.login_body = c.body;
    CookieMap cookies;
    auto r = dxtrade_login(agent, fake.server.base_url(), "u", "p", cookies);
    if (!c.expected) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *c.expected) << r.error().display();
    if (c.status >= 400) {
      EXPECT_TRUE(cookies.empty());
    }
  }
}

TEST(Login, TransportFailure) {
  std::uint16_t port;
  { port = FakeWebServer(FakeScript{}).port(); }
  CookieMap cookies;
  auto r = dxtrade_login(test::trusting_agent(), "https://127.0.0.1:" + std::to_string(port), "u",
                         "p", cookies);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), core::BrokerErrorKind::Http);
}

}  // namespace
}  // namespace morvalen::dxtrade
