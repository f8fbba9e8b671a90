#include <gtest/gtest.h>

#include "core/dxtrade/session/request.hpp"
#include "testing/test_locale/test_locale.hpp"

namespace morvalen::dxtrade {
namespace {

using morvalen::testing::ScopedLocale;

// Only ASCII letters and digits and "-._~" go as they are, whatever the process locale says
// of the bytes above 0x7F.
void expect_ascii_rule() {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"AAPL", "AAPL"},
      {"az09-._~", "az09-._~"},
      {"", ""},
      {"a b&c=d/e?f#g+h%", "a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%25"},
      {"\xc3\x89", "%C3%89"},         // "É" in UTF-8
      {"caf\xe9", "caf%E9"},          // a Latin-1 letter byte
      {"\xb2\xb5\xaa", "%B2%B5%AA"},  // digit-like and letter-like bytes of Latin-1
      {std::string("\0\x1f\x7f", 3), "%00%1F%7F"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(percent_encode_component(c.in), c.out) << c.out;
}

TEST(PercentEncode, TheCLocale) {
  expect_ascii_rule();
}

TEST(PercentEncode, UnderCUtf8) {
  ScopedLocale locale("C.UTF-8");
  if (!locale.ok())
    GTEST_SKIP() << locale.why();
  expect_ascii_rule();
}

TEST(PercentEncode, UnderALatin1Locale) {
  ScopedLocale locale(morvalen::testing::kLatin1Locale, "de_DE", "ISO-8859-1");
  if (!locale.ok())
    GTEST_SKIP() << locale.why();
  expect_ascii_rule();
}

}  // namespace
}  // namespace morvalen::dxtrade
