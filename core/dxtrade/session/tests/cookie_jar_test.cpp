/*
 * Pins down the cookie rules on plain maps, then checks that copies of a jar reach the same map.
 */
#include "core/dxtrade/session/cookie_jar.hpp"

#include <gtest/gtest.h>

namespace morvalen::dxtrade {
namespace {

// Only the part before the first ';' counts, so "bare; a=1" stores nothing although a pair
// follows. "=v" is kept under an empty name. Expiry attributes don't delete: "z=0; Max-Age=0"
// still stores "0".
TEST(CookieJar, MergeSetCookieTable) {
  struct Case {
    const char* set_cookie;
    CookieMap expected;
  };
  const Case cases[] = {
      {"sid=abc; Path=/; HttpOnly", {{"sid", "abc"}}},
      {"  sid  =  abc  ; Secure", {{"sid", "abc"}}},
      {"bare; a=1", {}},
      {"novalue", {}},
      {"empty=", {{"empty", ""}}},
      {"=v", {{"", "v"}}},
      {"tok=a=b==; Path=/", {{"tok", "a=b=="}}},
      {"gone=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT", {{"gone", "x"}}},
      {"z=0; Max-Age=0", {{"z", "0"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // A fresh map for each case keeps earlier entries from hiding a missing one.
    CookieMap m;
    merge_set_cookie(m, c.set_cookie);
    EXPECT_EQ(m, c.expected) << c.set_cookie;
  }
}

TEST(CookieJar, LaterValueOfOneNameWins) {
  CookieMap m{{"keep", "1"}};
  merge_set_cookie(m, "sid=first");
  merge_set_cookie(m, "sid=second; Path=/");
  EXPECT_EQ(m, (CookieMap{{"keep", "1"}, {"sid", "second"}}));
}

TEST(CookieJar, CookieHeader) {
  EXPECT_EQ(build_cookie_header({}), "");
  EXPECT_EQ(build_cookie_header({{"a", "1"}}), "a=1");
  const std::string two = build_cookie_header({{"a", "1"}, {"b", ""}});
  // An unordered map promises no order, so both spellings must pass.
  EXPECT_TRUE(two == "a=1; b=" || two == "b=; a=1") << two;
}

TEST(CookieJar, CookieNames) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(cookie_names("a=1; b=2"), (V{"a", "b"}));
  EXPECT_EQ(cookie_names(""), (V{""}));
  EXPECT_EQ(cookie_names("solo"), (V{"solo"}));
  EXPECT_EQ(cookie_names("a=1;b=2"), (V{"a"}));
  EXPECT_EQ(cookie_names("a=x=y; b="), (V{"a", "b"}));
}

TEST(CookieJar, HandlesShareOneMap) {
  DxTradeCookieJar jar(CookieMap{{"a", "1"}});
  DxTradeCookieJar other = jar;
  // The guard is a temporary and is released at the end of this statement. A named guard would
  // still hold the mutex when snapshot() locks it on the next line.
  merge_set_cookie(*other.lock(), "b=2");
  EXPECT_EQ(jar.snapshot(), (CookieMap{{"a", "1"}, {"b", "2"}}));
}

}  // namespace
}  // namespace morvalen::dxtrade
