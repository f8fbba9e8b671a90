// The agent's cookie rules without a network: storage, matching, expiry, order.

#include "platform/net/cookie_store.hpp"

#include <gtest/gtest.h>

namespace morvalen::net {
namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

UrlParts url(const std::string& text) {
  auto u = split_url(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : UrlParts{};
}

const Clock::time_point kNow = Clock::from_time_t(1'780'000'000);  // in 2026

TEST(CookieStore, WhichRequestsACookieGoesWith) {
  struct Case {
    const char* set_from;
    const char* set_cookie;
    const char* request;
    const char* sent;
  };
  const Case cases[] = {
      {"https://a.example/login", "sid=1", "https://a.example/api/x", "sid=1"},
      // Host-only without Domain; with Domain the subdomains too, a leading dot ignored.
      {"https://a.example/", "sid=1", "https://www.a.example/", ""},
      {"https://a.example/", "sid=1; Domain=.A.example", "https://www.a.example/", "sid=1"},
      {"https://www.a.example/", "sid=1; Domain=a.example", "https://a.example/", "sid=1"},
      // Another site's domain, or a bare top-level name, is refused.
      {"https://a.example/", "sid=1; Domain=b.example", "https://b.example/", ""},
      {"https://a.example/", "sid=1; Domain=example", "https://a.example/", ""},
      {"https://notta.example/", "sid=1; Domain=ta.example", "https://ta.example/", ""},
      // Paths: explicit, default (the request's directory), and no partial-segment match.
      {"https://a.example/", "sid=1; Path=/api", "https://a.example/api/orders", "sid=1"},
      {"https://a.example/", "sid=1; Path=/api", "https://a.example/apix", ""},
      {"https://a.example/", "sid=1; Path=/api", "https://a.example/", ""},
      {"https://a.example/app/login", "sid=1", "https://a.example/app/x?q=1", "sid=1"},
      {"https://a.example/app/login", "sid=1", "https://a.example/other", ""},
      {"https://a.example/app/login", "sid=1; Path=nope", "https://a.example/app", "sid=1"},
      // Secure: only over https, and only set from https.
      {"https://a.example/", "sid=1; Secure", "http://a.example/", ""},
      {"http://a.example/", "sid=1; Secure", "http://a.example/", ""},
      {"http://a.example/", "sid=1; HttpOnly", "http://a.example/", "sid=1"},
      // Expiry: Max-Age wins over Expires; zero or negative Max-Age and past dates expire.
      {"https://a.example/", "sid=1; Max-Age=0", "https://a.example/", ""},
      {"https://a.example/", "sid=1; Max-Age=-5", "https://a.example/", ""},
      {"https://a.example/", "sid=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "https://a.example/",
       ""},
      {"https://a.example/", "sid=1; Expires=Wed, 21 Oct 2099 07:28:00 GMT", "https://a.example/",
       "sid=1"},
      {"https://a.example/", "sid=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60",
       "https://a.example/", "sid=1"},
      {"https://a.example/", "sid=1; Max-Age=abc", "https://a.example/", "sid=1"},
      // Malformed: no '=', empty name.
      {"https://a.example/", "bare; sid=1", "https://a.example/", ""},
      {"https://a.example/", "=1", "https://a.example/", ""},
      {"https://a.example/", " sid = a=b ; Path=/", "https://a.example/", "sid=a=b"},
      // Cookies on an address are host-only, whatever Domain says.
      {"http://127.0.0.1:4000/", "sid=1", "http://127.0.0.1:5000/", "sid=1"},
      {"http://127.0.0.1/", "sid=1; Domain=0.0.1", "http://127.0.0.1/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.set_from) + " | " + c.set_cookie + " -> " + c.request);
    CookieStore store;
    store.receive(url(c.set_from), c.set_cookie, kNow);
    EXPECT_EQ(store.header_for(url(c.request), kNow), c.sent);
  }
}

TEST(CookieStore, ReplaceExpireOrderAndClear) {
  CookieStore store;
  const auto at = url("https://a.example/app/page");
  store.receive(at, "a=1; Path=/", kNow);
  store.receive(at, "b=2; Path=/app", kNow);
  store.receive(at, "c=3; Path=/; Max-Age=60", kNow);
  // Longest path first, then oldest first.
  EXPECT_EQ(store.header_for(at, kNow), "b=2; a=1; c=3");
  // A new value keeps the cookie's place; Max-Age=0 removes it; time runs out.
  store.receive(at, "a=9; Path=/", kNow);
  store.receive(at, "b=; Path=/app; Max-Age=0", kNow);
  EXPECT_EQ(store.header_for(at, kNow), "a=9; c=3");
  EXPECT_EQ(store.header_for(at, kNow + 61s), "a=9");
  // Same name on another path is another cookie.
  store.receive(at, "a=path; Path=/app", kNow);
  EXPECT_EQ(store.header_for(at, kNow), "a=path; a=9; c=3");
  store.clear();
  EXPECT_EQ(store.header_for(at, kNow), "");
}

TEST(CookieStore, ExpiryDates) {
  const auto t = Clock::from_time_t(1445412480);  // 2015-10-21 07:28:00 UTC
  EXPECT_EQ(parse_cookie_date("Wed, 21 Oct 2015 07:28:00 GMT"), t);
  EXPECT_EQ(parse_cookie_date("Wednesday, 21-Oct-15 07:28:00 GMT"), t);
  EXPECT_EQ(parse_cookie_date("Wed Oct 21 07:28:00 2015"), t);
  EXPECT_FALSE(parse_cookie_date("tomorrow"));
  EXPECT_FALSE(parse_cookie_date("Wed, 32 Oct 2015 07:28:00 GMT"));
  EXPECT_FALSE(parse_cookie_date(""));
}

}  // namespace
}  // namespace morvalen::net
