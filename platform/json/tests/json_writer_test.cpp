/*
 * Compares the writer's output byte for byte, so a change in number form, escaping or key order
 * shows up as a failed comparison. The cases go from the bottom up: number formatting and string
 * escaping through the free functions, then a JsonWriter driven by hand, then whole nlohmann
 * values. Broken UTF-8 and non-finite numbers recur because neither may make writing or dumping
 * throw.
 */
#include "platform/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morvalen::json;

TEST(ShortestDouble, PlainAndExponentForms) {
  struct Case {
    double in;
    const char* out;
  };
  // The values around the limits pin both switches of notation: 1e-5 is still plain while 9.99e-6
  // takes an exponent, and 9999999999999998.0 is plain while 1e16 is not.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5.0, "5.0"},
      {10.0, "10.0"},
      {-3.0, "-3.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.99e-6, "9.99e-6"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.2345e16, "1.2345e16"},
      {1e20, "1e20"},
      {123456789012.5, "123456789012.5"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_shortest_double(c.in), c.out) << c.out;
}

TEST(PlainDouble, NeverUsesExponent) {
  EXPECT_EQ(format_plain_double(10.0), "10.0");
  EXPECT_EQ(format_plain_double(1e20), "100000000000000000000.0");
  EXPECT_EQ(format_plain_double(1.5e-7), "0.00000015");
  EXPECT_EQ(format_plain_double(-2.5), "-2.5");
}

TEST(JsonString, EscapesAndUtf8) {
  struct Case {
    std::string in;
    const char* out;
  };
  // The control-character case passes its length, 3, because a bare literal would end at the NUL
  // byte. The encoded surrogate ED A0 80 yields three U+FFFD, one per byte, not one for the whole
  // sequence.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\x7f", "\"\x7f\""},
      {"bad\xff"
       "end",
       "\"bad\xef\xbf\xbd"
       "end\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // encoded surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriterTest, CompactWithNullsForAbsentAndNonFinite) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("a");
  w.number(std::numeric_limits<double>::infinity());
  w.key("b");
  w.number_or_null(std::optional<double>());
  w.key("c");
  w.begin_array();
  w.integer(int64_t{-5});
  w.unsigned_integer(18446744073709551615u);
  w.number(std::nan(""));
  w.boolean(true);
  w.end_array();
  w.key("d");
  w.begin_object();
  w.end_object();
  w.key("e");
  w.string_or_null(std::optional<std::string>("x"));
  w.end_object();
  EXPECT_EQ(out, R"({"a":null,"b":null,"c":[-5,18446744073709551615,null,true],"d":{},"e":"x"})");
}

TEST(JsonValueWriter, NeverThrowsAndUsesShortForms) {
  // nlohmann::json keeps object keys sorted, so the expected text starts with "a" although "b" is
  // listed first here.
  nlohmann::json v = {{"b", 1e20}, {"a", {1, -2, 2.0, nullptr, "s\xff"}}};
  v["c"] = std::numeric_limits<double>::quiet_NaN();
  std::string out;
  append_json_value(out, v);
  EXPECT_EQ(out, "{\"a\":[1,-2,2.0,null,\"s\xef\xbf\xbd\"],\"b\":1e20,\"c\":null}");
}

TEST(JsonValueWriter, DeepNestingDoesNotRecurse) {
  nlohmann::json v = nlohmann::json::array();
  nlohmann::json* cur = &v;
  for (int i = 0; i < 100000; ++i) {
    cur->push_back(nlohmann::json::array());
    cur = &(*cur)[0];
  }
  std::string out;
  append_json_value(out, v);
  // The loop nests 100000 arrays inside the outermost one, and each of the 100001 contributes two
  // brackets, hence 200002 bytes.
  EXPECT_EQ(out.size(), 200002u);
}

TEST(JsonValueHelpers, ValuesAreSafeToDump) {
  EXPECT_TRUE(json_number(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_EQ(json_number(2.0).dump(), "2.0");
  EXPECT_NO_THROW((void)json_string("a\xff").dump());
}
