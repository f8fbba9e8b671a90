#include <gtest/gtest.h>

#include "core/dxtrade/rest/orders.hpp"
#include "testing/test_locale/test_locale.hpp"

namespace morvalen::dxtrade {
namespace {

const char* kAnswer =
    R"({"resultingBP":12000.5,"estimatedBPEffect":-1500,"metrics":{"potentialDayTrader":true}})";
const char* kLine =
    "[order] pre-check (200): resultingBP=12000.50, estimatedBPEffect=-1500.0000, PDT=true";

TEST(PreCheckLine, NumbersWithTheirDecimals) {
  EXPECT_EQ(precheck_line(200, kAnswer), kLine);
  EXPECT_EQ(precheck_line(200, R"({"resultingBP":-0.004})"),
            "[order] pre-check (200): resultingBP=-0.00, estimatedBPEffect=0.0000, PDT=false");
}

// The decimal point stays "." under a locale whose own is ",".
TEST(PreCheckLine, NumbersIgnoreTheLocale) {
  morvalen::testing::ScopedLocale locale(morvalen::testing::kLatin1Locale, "de_DE", "ISO-8859-1");
  if (!locale.ok())
    GTEST_SKIP() << locale.why();
  EXPECT_EQ(precheck_line(200, kAnswer), kLine);
}

}  // namespace
}  // namespace morvalen::dxtrade
