/*
 * Checks that instruments read the same from a parsed JSON value and from raw text, and that they
 * are written with a fixed key order. The text reader also reports a position and rejects repeated
 * keys and trailing input. Lists may mix objects with positional arrays.
 */
#include "core/records/instrument.hpp"

#include <gtest/gtest.h>

using namespace morvalen::core;
using nlohmann::json;

TEST(InstrumentRead, PrecisionLimits) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // The limits are those of a signed 32-bit integer: -2147483648 reads, while 2147483648 is one
  // past the maximum. A real such as 2.0 fails even though it is whole.
  const Case cases[] = {
      {R"({"precision":2})", nullptr},
      {R"({"precision":-2147483648})", nullptr},
      {R"({"precision":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"precision":2.0})", "invalid type: floating point `2.0`, expected i32"},
      {R"({"precision":"2"})", "invalid type: string \"2\", expected i32"},
      {R"({"additionalFields":{"a":"x","b":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"additionalFields":{"a":null}})", "invalid type: null, expected a string"},
      {R"({"open":1})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto v = deserialize_instrument(json::parse(c.text));
    auto t = deserialize_instrument_text(c.text);
    if (!c.error) {
      EXPECT_TRUE(v && t) << c.text;
      continue;
    }
    ASSERT_FALSE(v) << c.text;
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(v.error(), c.error);
    // The text reader appends a position to the same message, so only the start is compared.
    EXPECT_EQ(t.error().rfind(c.error, 0), 0u) << t.error();
  }
}

TEST(InstrumentWrite, LenientIdAndMap) {
  // The numeric id becomes text, and the unknown key "x" is skipped with its whole value.
  auto i = deserialize_instrument_text(
      R"({"id":42,"type":"STOCK","additionalFields":{"EASY_TO_BORROW_US":"true"},"x":[1]})");
  ASSERT_TRUE(i) << i.error();
  EXPECT_EQ(i->id, "42");
  EXPECT_EQ(i->instrument_type, "STOCK");
  std::string text = serialize_instrument(*i);
  EXPECT_EQ(text, R"({"id":"42","symbol":null,"description":null,"type":"STOCK","subtype":null,)"
                  R"("currency":null,"currencyPrecision":null,"precision":null,"pipsSize":null,)"
                  R"("quantityIncrement":null,"quantityPrecision":null,"priceIncrement":null,)"
                  R"("lotSize":null,"multiplier":null,"open":null,"tradingHours":null,)"
                  R"("additionalFields":{"EASY_TO_BORROW_US":"true"}})");
  // Comparing parsed values ignores key order; the text comparison above is what fixes it.
  EXPECT_EQ(serialize_instrument_value(*i), json::parse(text));
  EXPECT_NE(serialize_instrument(Instrument{}).find(R"("additionalFields":null)"),
            std::string::npos);
}

TEST(InstrumentRead, TextRules) {
  auto dup = deserialize_instrument_text(R"({"symbol":"A","symbol":"B"})");
  ASSERT_FALSE(dup);
  // Column 22 is the closing quote of the second key, so the fault is raised before its value is
  // read.
  EXPECT_EQ(dup.error(), "duplicate field `symbol` at line 1 column 22");
  auto trailing = deserialize_instrument_text(R"({"symbol":"A"}  ,)");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(), "trailing characters at line 1 column 17");
  auto full = deserialize_instrument_text(
      R"({"symbol":"AAPL","precision":2,"pipsSize":0.01,"lotSize":1,"open":true,)"
      R"("currencyPrecision":2,"quantityPrecision":0,"multiplier":1.0})");
  ASSERT_TRUE(full) << full.error();
  // Read, write and read again: the second result must equal the first, so writing may not lose or
  // change a field set here.
  auto back = deserialize_instrument_text(serialize_instrument(*full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *full);
}

TEST(InstrumentList, ListRule) {
  // The second item is an array read by position: 7 becomes the id "7" and "B" the symbol.
  auto r = deserialize_instruments(json::parse(R"([{"symbol":"A"},[7,"B"]])"));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[1].id, "7");
  EXPECT_EQ((*r)[1].symbol, "B");
  EXPECT_EQ(instrument_field_from_name("additionalFields"), InstrumentField::AdditionalFields);
  // Only JSON keys match. The member instrument_type is known by its key "type".
  EXPECT_EQ(instrument_field_from_name("instrument_type"), InstrumentField::Ignore);
}
