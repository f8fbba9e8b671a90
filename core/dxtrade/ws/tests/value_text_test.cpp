/*
 * Pins down the exact texts that JSON values and UTC instants turn into, mostly through tables of
 * input and expected text. The edge cases are number formats, times before 1970 and times outside
 * the calendar.
 */
#include "core/dxtrade/ws/value_text.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace morvalen::dxtrade {
namespace {

using nlohmann::json;

TEST(JsonValueText, Table) {
  struct Case {
    json value;
    std::string text;
  };
  // The largest unsigned 64-bit number must not pass through a signed or floating type. A whole
  // double keeps its ".0", and a string loses its quotes only at the top level, not inside an
  // array.
  const Case cases[] = {
      {nullptr, ""},
      {1234, "1234"},
      {"1234", "1234"},
      {-7, "-7"},
      {json::parse("18446744073709551615"), "18446744073709551615"},
      {1.5, "1.5"},
      {10.0, "10.0"},
      {1e20, "1e20"},
      {true, "true"},
      {false, "false"},
      {json::parse(R"({"b":1, "a":[1, "x"]})"), R"({"a":[1,"x"],"b":1})"},
      {json::parse(R"(["q\"uote"])"), R"(["q\"uote"])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_value_text(c.value), c.text) << c.value.dump();
}

TEST(JsonCompactText, DropsWhiteSpace) {
  json v = json::parse("{ \"a\" :\n 1,\n  \"b\" : [ true , null ] ,\"c\":\"x y\" }");
  EXPECT_EQ(json_compact_text(v), R"({"a":1,"b":[true,null],"c":"x y"})");
  EXPECT_EQ(json_compact_text(nullptr), "null");
  // A top-level string keeps its quotes here, unlike in json_value_text.
  EXPECT_EQ(json_compact_text("s"), "\"s\"");
}

TEST(UtcDateTime, FromEpochAndText) {
  auto epoch = utc_datetime_from_epoch(0, 0);
  ASSERT_TRUE(epoch);
  EXPECT_EQ(utc_datetime_text(*epoch), "1970-01-01T00:00:00Z");
  EXPECT_EQ((UtcDateTime{1970, 1, 1, 0, 0, 0, 0}), *epoch);

  // The fraction is cut, not rounded: 999'999'999 ns stay within second 09.
  auto t = utc_datetime_from_epoch(1709647629, 999'999'999);
  ASSERT_TRUE(t);
  EXPECT_EQ(utc_datetime_text(*t), "2024-03-05T14:07:09Z");

  EXPECT_EQ(utc_datetime_text(*utc_datetime_from_epoch(-1, 0)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(utc_datetime_text(*utc_datetime_from_epoch(253402300800, 0)), "+10000-01-01T00:00:00Z");
  // A leap second.
  EXPECT_EQ(utc_datetime_text(*utc_datetime_from_epoch(1483228799, 1'500'000'000)),
            "2016-12-31T23:59:60Z");
  // Nanoseconds from 1'000'000'000 up mark a leap second, so 1'500'000'000 reads as :60 above, but
  // two full seconds are refused.
  EXPECT_FALSE(utc_datetime_from_epoch(0, 2'000'000'000));
  EXPECT_FALSE(utc_datetime_from_epoch(INT64_MAX, 0));
  EXPECT_FALSE(utc_datetime_from_epoch(INT64_MIN, 0));
}

TEST(EpochMillisText, Table) {
  struct Case {
    int64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1, "1970-01-01T00:00:00Z"},
      {1999, "1970-01-01T00:00:01Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {-1, ""},
      {INT64_MAX, ""},
      {1700000000123, "2023-11-14T22:13:20Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(epoch_millis_text(c.ms), c.text) << c.ms;
}

TEST(UtcNowText, HasThePattern) {
  // The clock's value is unknown, so only the pattern can be checked.
  EXPECT_TRUE(std::regex_match(utc_now_text(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

}  // namespace
}  // namespace morvalen::dxtrade
