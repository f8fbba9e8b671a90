// Upper-casing of symbols: full Unicode mappings, and bad bytes replaced rather than dropped.

#include "platform/rt/upper_case.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace morvalen::rt {
namespace {

TEST(UpperCase, FullUnicodeMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"aapl", "AAPL"},
      {"brk.b", "BRK.B"},
      {"", ""},
      {"stra\xc3\x9f"
       "e",
       "STRASSE"},                               // ß
      {"caf\xc3\xa9", "CAF\xc3\x89"},            // é
      {"\xce\xb1\xce\xb2", "\xce\x91\xce\x92"},  // αβ
      {"\xef\xac\x81x", "FIX"},                  // the ﬁ ligature
      {"a\xff"
       "b",
       "A\xef\xbf\xbd"
       "B"},  // invalid byte -> U+FFFD
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(to_upper(in), out) << in;
}

}  // namespace
}  // namespace morvalen::rt
