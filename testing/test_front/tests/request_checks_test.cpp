/*
 * Checks the front's admission rules as plain function calls, with no socket. A table runs
 * refuse_reason over whole requests, and a second test covers the helpers that read and compare
 * the token.
 */
#include <gtest/gtest.h>

#include "testing/test_front/request_checks.hpp"

namespace morvalen::testing {
namespace {

TEST(RequestChecks, AdmitsOnlyOwnHostOriginAndToken) {
  Admission a{"127.0.0.1:5000", "http://127.0.0.1:5000", "t0k"};
  struct Case {
    const char* host;
    const char* origin;
    const char* target;
    const char* cookie;
    bool upgrade;
    // Empty means admitted. Each refused case breaks a single rule, so the table does not depend
    // on the order in which the rules are checked.
    const char* reason;
  } cases[] = {
      {"127.0.0.1:5000", "", "/index.html?token=t0k", "", false, ""},
      {"127.0.0.1:5000", "http://127.0.0.1:5000", "/assets/x.js", "morvalen_token=t0k", false, ""},
      {"127.0.0.1:5000", "", "/assets/x.js", "a=1; morvalen_token=t0k", false, ""},
      {"127.0.0.1:5000", "http://127.0.0.1:5000", "/ws?token=t0k&label=main", "", true, ""},
      {"localhost:5000", "", "/index.html?token=t0k", "", false, "foreign Host"},
      {"127.0.0.1:5001", "", "/index.html?token=t0k", "", false, "foreign Host"},
      {"127.0.0.1:5000", "http://evil.example", "/index.html?token=t0k", "", false,
       "foreign Origin"},
      {"127.0.0.1:5000", "null", "/index.html?token=t0k", "", false, "foreign Origin"},
      {"127.0.0.1:5000", "", "/ws?token=t0k", "", true, "missing Origin"},
      {"127.0.0.1:5000", "", "/index.html", "", false, "missing or wrong token"},
      {"127.0.0.1:5000", "", "/index.html?token=t0", "", false, "missing or wrong token"},
      {"127.0.0.1:5000", "", "/index.html?token=t0kk", "", false, "missing or wrong token"},
      {"127.0.0.1:5000", "", "/x", "morvalen_token=bad", false, "missing or wrong token"},
  };
  // The request is printed on a failure because the loop gives the cases no names of their own.
  for (const auto& c : cases)
    EXPECT_EQ(refuse_reason(a, c.host, c.origin, c.target, c.cookie, c.upgrade), c.reason)
        << c.host << " " << c.origin << " " << c.target << " " << c.cookie;
}

TEST(RequestChecks, QueryAndCookieValues) {
  EXPECT_EQ(query_value("/ws?token=a%2Bb&label=detached-panel", "label"), "detached-panel");
  // "%2B" must come back as "+", which shows that the value is decoded.
  EXPECT_EQ(query_value("/ws?token=a%2Bb&label=x", "token"), "a+b");
  // The whole name must match: "tokenx" only begins with it, and the cookie "ab" below only ends
  // with "b".
  EXPECT_EQ(query_value("/ws?tokenx=1", "token"), "");
  EXPECT_EQ(query_value("/ws", "token"), "");
  EXPECT_EQ(cookie_value("a=1; b=2", "b"), "2");
  EXPECT_EQ(cookie_value("ab=1", "b"), "");
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  // A matching beginning is not enough; the lengths must agree as well.
  EXPECT_FALSE(same_secret("abc", "ab"));
  EXPECT_FALSE(same_secret("", "a"));
}

}  // namespace
}  // namespace morvalen::testing
