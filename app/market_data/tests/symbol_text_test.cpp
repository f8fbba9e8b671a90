#include <gtest/gtest.h>

#include "app/market_data/symbol_text.hpp"

namespace morvalen::app::market_data {
namespace {

TEST(NormalizeSymbol, TrimsUnicodeWhiteSpaceAndUpperCases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  aapl\t", "AAPL"},
      {"xyz", "XYZ"},
      {"\u00a0brk.b\u3000", "BRK.B"},
      {"\u2003stra\u00dfe\n", "STRASSE"},
      {"a b", "A B"},  // inner space kept
      {"   ", ""},
      {"\u2028\u205f", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_symbol(c.in), c.out) << c.in;
  EXPECT_FALSE(normalize_symbol(" \xe2\x80").empty());  // a cut sequence is not white space
}

}  // namespace
}  // namespace morvalen::app::market_data
