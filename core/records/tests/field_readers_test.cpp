/*
 * Checks the readers that turn loosely typed JSON values into numbers or text, and the formatter
 * for UTC times. Tables pair an input with its exact result or error message, since callers can
 * see both. The number readers differ on purpose: one parses numeric strings and reports faults,
 * the other takes JSON numbers alone and turns the tested other types into an absent value.
 */
#include "core/records/field_readers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morvalen::core;
using nlohmann::json;

TEST(NanTolerantNumber, Table) {
  struct Case {
    json in;
    std::optional<double> out;
  };
  // A successful read can still be empty: null, "NaN" and "nan" give no number. Out-of-range text
  // is no fault either, as "1e400" becomes infinity and "1e-400" becomes zero.
  const Case ok[] = {
      {nullptr, std::nullopt},
      {1.5, 1.5},
      {json(7), 7.0},
      {json(-7), -7.0},
      {"NaN", std::nullopt},
      {"nan", std::nullopt},
      {"1.5", 1.5},
      {"-2", -2.0},
      {"+3.25e2", 325.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"1e400", HUGE_VAL},
      {"inf", HUGE_VAL},
      {"-Infinity", -HUGE_VAL},
      {"1e-400", 0.0},
  };
  for (const auto& c : ok) {
    auto r = parse_nan_tolerant_number(c.in);
    ASSERT_TRUE(r.has_value()) << c.in.dump() << ": " << r.error();
    EXPECT_EQ(*r, c.out) << c.in.dump();
  }
  // Unlike the two spellings in the table, "NAN" gives a present NaN. It is checked apart because
  // NaN never equals itself, so the table's comparison would fail.
  auto nan_upper = parse_nan_tolerant_number("NAN");
  ASSERT_TRUE(nan_upper && nan_upper->has_value());
  EXPECT_TRUE(std::isnan(**nan_upper));

  struct Bad {
    json in;
    const char* error;
  };
  // The whole string must be a number, so a space on either side fails. A dot needs a digit on at
  // least one side: "1." and ".5" read, "." does not.
  const Bad bad[] = {
      {"", "cannot parse float from empty string"},
      {" 1", "invalid float literal"},
      {"1 ", "invalid float literal"},
      {"abc", "invalid float literal"},
      {".", "invalid float literal"},
      {"1e", "invalid float literal"},
      {"0x10", "invalid float literal"},
      {true, "invalid type: boolean `true`, expected a float or the string \"NaN\""},
      {json::array(), "invalid type: sequence, expected a float or the string \"NaN\""},
      {json::object(), "invalid type: map, expected a float or the string \"NaN\""},
  };
  for (const auto& c : bad) {
    auto r = parse_nan_tolerant_number(c.in);
    ASSERT_FALSE(r.has_value()) << c.in.dump();
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(LenientText, FromValues) {
  struct Case {
    json in;
    std::optional<std::string> out;
  };
  // Whole doubles keep their ".0", which tells 12.0 from the integer 12. Exponent form begins at
  // 1e16 going up and is already used at 1e-6 going down, while 0.00001 stays plain. Object keys
  // come out sorted because the JSON library keeps them in an ordered map.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"abc", "abc"},
      {json(12), "12"},
      {json(-12), "-12"},
      {json(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {json(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {12.0, "12.0"},
      {5.0, "5.0"},
      {0.0, "0.0"},
      {0.000001, "1e-6"},
      {0.00001, "0.00001"},
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e20, "1e20"},
      {1.5e-7, "1.5e-7"},
      {true, "true"},
      {false, "false"},
      {json::parse(R"({"b":1,"a":"x\"y"})"), R"({"a":"x\"y","b":1})"},
      {json::parse(R"([1, 2.5, null])"), "[1,2.5,null]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_lenient_text(c.in), c.out) << c.in.dump();
}

TEST(LenientText, FromText) {
  EXPECT_EQ(*parse_lenient_text_json(" 12 "), "12");
  EXPECT_EQ(*parse_lenient_text_json("1e-6"), "1e-6");
  // This is 2^64, one more than uint64_t can hold, so it is read as a double and loses its exact
  // digits.
  EXPECT_EQ(*parse_lenient_text_json("18446744073709551616"), "1.8446744073709552e19");
  EXPECT_EQ(*parse_lenient_text_json(R"({"b":[1],"a":{"d":1,"c":2}})"),
            R"({"a":{"c":2,"d":1},"b":[1]})");
  EXPECT_EQ(*parse_lenient_text_json("null"), std::nullopt);
  auto bad = parse_lenient_text_json("[1,");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "EOF while parsing a value at line 1 column 3");
  auto trailing = parse_lenient_text_json("1 x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(), "trailing characters at line 1 column 3");
}

TEST(LenientNumber, OnlyJsonNumbers) {
  EXPECT_EQ(parse_lenient_number(json(10)), 10.0);
  EXPECT_EQ(parse_lenient_number(json(-3)), -3.0);
  EXPECT_EQ(parse_lenient_number(json(2.5)), 2.5);
  // Numeric text is not converted here, whereas parse_nan_tolerant_number would read "1.5" as 1.5.
  EXPECT_EQ(parse_lenient_number(json("10")), std::nullopt);
  EXPECT_EQ(parse_lenient_number(json("NaN")), std::nullopt);
  EXPECT_EQ(parse_lenient_number(json(true)), std::nullopt);
  EXPECT_EQ(parse_lenient_number(json::array()), std::nullopt);
  EXPECT_EQ(parse_lenient_number(json(nullptr)), std::nullopt);
}

TEST(UtcTimestamp, Table) {
  struct Case {
    int64_t ms;
    const char* out;
  };
  // Milliseconds are dropped for positive times, so 1999 gives second 1. A negative time must be a
  // whole second: -1000 formats, but -1 and -1001 give empty text. Years past 9999 carry a plus
  // sign.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1999, "1970-01-01T00:00:01Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {-1, ""},
      {-1001, ""},
      {-86400000, "1969-12-31T00:00:00Z"},
      {1709818509042, "2024-03-07T13:35:09Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {-62167219200000, "0000-01-01T00:00:00Z"},
      {-62167219201000, "-0001-12-31T23:59:59Z"},
      {253402300799000, "9999-12-31T23:59:59Z"},
      {253402300800000, "+10000-01-01T00:00:00Z"},
      {std::numeric_limits<int64_t>::max(), ""},
      {std::numeric_limits<int64_t>::min(), ""},
      {std::numeric_limits<int64_t>::min() + 808, ""},  // a whole second, far outside the calendar
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_utc_timestamp(c.ms), c.out) << c.ms;
}
