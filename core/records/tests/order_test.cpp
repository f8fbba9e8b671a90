/*
 * Fixes how orders are read, written, matched by field name and shown as debug text. Most read
 * cases go through both the parsed-value reader and the direct text reader, which must agree
 * except that text errors add a position and text rejects repeated keys. Some fields are lenient
 * and turn an unsuitable value into an absent one, while others fail the whole read. Writing
 * covers fewer fields than reading, so a round trip can lose data, and the tests state which.
 */
#include "core/records/order.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace morvalen::core;
using nlohmann::json;

namespace {

// The keys stand in the order they are written, and the comparison is on exact text, so reordering
// the order's fields breaks it. Absent fields are written as null, not left out.
const char* kAllNull =
    R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
    R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
    R"("finalStatus":null,"side":null,"tif":null,"legs":null,"issueTime":null,)"
    R"("transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
    R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"rejectReason":null,)"
    R"("timeInForce":null})";

// Reads an order from `text` both as a parsed value and straight from the text.
std::pair<morvalen::Result<Order, std::string>, morvalen::Result<Order, std::string>> both(
    const std::string& text) {
  // json::parse throws on malformed text, so only well-formed JSON may be passed here. Tests of
  // broken text call the text reader directly.
  return {deserialize_order(json::parse(text)), deserialize_order_text(text)};
}

}  // namespace

TEST(OrderWrite, AbsentOrderIsItsTwentyFourKeys) {
  EXPECT_EQ(serialize_order(Order{}), kAllNull);
  json v = serialize_order_value(Order{});
  EXPECT_EQ(v.size(), 24u);
  EXPECT_EQ(v, json::parse(kAllNull));
}

TEST(OrderWrite, FullOrderTextAndValue) {
  Order o;
  o.account = "A1";
  o.order_id = "123";
  o.version = 3;
  o.final_status = false;
  // Filled by position: instrument, position effect, price, leg ratio, quantity, filled quantity,
  // remaining quantity and average price. The last is left absent to show a null inside a leg.
  o.legs = std::vector<OrderLeg>{OrderLeg{"AAPL", "OPEN", 10.0, 1.0, 5.0, 0.0, 5.0, std::nullopt}};
  o.quantity = 10.0;
  o.limit_price = 187.25;
  // JSON has no NaN, so both writers must turn this into null.
  o.filled_quantity = std::nan("");
  o.reject_reason = "bad \"price\"\n";
  // This field and created_time are set to show that the writers leave them out, though the order
  // holds them.
  o.instruments = json::object({{"AAPL", 1}});
  o.created_time = 1700000000000;
  std::string text;
  serialize_order(o, text);
  EXPECT_EQ(
      text,
      R"({"account":"A1","orderId":"123","orderCode":null,"version":3,"clientOrderId":null,)"
      R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
      R"("finalStatus":false,"side":null,"tif":null,"legs":[{"instrument":"AAPL",)"
      R"("positionEffect":"OPEN","price":10.0,"legRatio":1.0,"quantity":5.0,)"
      R"("filledQuantity":0.0,"remainingQuantity":5.0,"averagePrice":null}],"issueTime":null,)"
      R"("transactionTime":null,"orderChainId":null,"quantity":10.0,"limitPrice":187.25,)"
      R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,)"
      R"("rejectReason":"bad \"price\"\n","timeInForce":null})");
  EXPECT_EQ(serialize_order_value(o), json::parse(text));

  // Reading back: the unwritten and the non-finite fields come back absent.
  auto back = deserialize_order_text(text);
  ASSERT_TRUE(back) << back.error();
  Order expected = o;
  // Two of these fields were never written, and the NaN went out as null, so all three come back
  // absent while the rest must survive unchanged.
  expected.instruments.reset();
  expected.created_time.reset();
  expected.filled_quantity.reset();
  EXPECT_EQ(*back, expected);
  auto back_value = deserialize_order(serialize_order_value(o));
  ASSERT_TRUE(back_value);
  EXPECT_EQ(*back_value, expected);
}

TEST(OrderWrite, InfiniteQuantityAndCreatedTime) {
  Order o;
  o.created_time = 5;
  // Infinity is treated like NaN: the key stays and its value is null.
  o.quantity = HUGE_VAL;
  std::string text = serialize_order(o);
  EXPECT_EQ(text.find("createdTime"), std::string::npos);
  EXPECT_NE(text.find(R"("quantity":null)"), std::string::npos);
  auto back = deserialize_order_text(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->created_time || back->quantity);
}

TEST(OrderRead, LenientFields) {
  // Mixes the lenient cases in one order. Ids accept numbers and become text, but quantities and
  // prices need real JSON numbers, so "10" is dropped instead of becoming 10.
  auto [v, t] = both(R"({"orderId":123,"orderChainId":45,"quantity":"10","limitPrice":"NaN",)"
                     R"("averagePrice":-3,"filledQuantity":10,"remainingQuantity":[1],)"
                     R"("instruments":"X","version":-1,"finalStatus":null,"legs":[]})");
  // Runs the same checks on the value result and the text result, so a difference between the two
  // readers shows up.
  for (const auto* r : {&v, &t}) {
    ASSERT_TRUE(r->has_value()) << r->error();
    const Order& o = **r;
    EXPECT_EQ(o.order_id, "123");
    EXPECT_EQ(o.order_chain_id, "45");
    EXPECT_FALSE(o.quantity);
    EXPECT_FALSE(o.limit_price);
    EXPECT_EQ(o.average_price, -3.0);
    EXPECT_EQ(o.filled_quantity, 10.0);
    EXPECT_FALSE(o.remaining_quantity);
    // Any JSON value is kept here as it stands, even a plain string.
    EXPECT_EQ(o.instruments, json("X"));
    EXPECT_EQ(o.version, -1);
    // Tests that the field is absent, not that it holds false: a present false would make this
    // check fail.
    EXPECT_FALSE(o.final_status);
    ASSERT_TRUE(o.legs);
    // An empty list is present and differs from a missing one; it is written back as [] and not as
    // null.
    EXPECT_TRUE(o.legs->empty());
  }
  std::string text = serialize_order(*v);
  EXPECT_NE(text.find(R"("orderId":"123")"), std::string::npos);
  EXPECT_NE(text.find(R"("orderChainId":"45")"), std::string::npos);
  EXPECT_NE(text.find(R"("legs":[])"), std::string::npos);
}

TEST(OrderRead, Faults) {
  struct Case {
    const char* text;
    const char* error;  // value form; the text form adds a position
  };
  // These fields are strict, so one wrong type rejects the whole order. The version limit is
  // signed 64-bit, and 9223372036854775808 is one past it. The 29-element array fails on its first
  // element, the account, before its length matters.
  const Case cases[] = {
      {R"({"account":7})", "invalid type: integer `7`, expected a string"},
      {R"({"version":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"version":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"finalStatus":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"legs":{}})", "invalid type: map, expected a sequence"},
      {R"({"legs":[5]})", "invalid type: integer `5`, expected struct OrderLeg"},
      {R"({"legs":[{"instrument":1}]})", "invalid type: integer `1`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct Order"},
      {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29]",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto [v, t] = both(c.text);
    ASSERT_FALSE(v) << c.text;
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(v.error(), c.error);
    EXPECT_EQ(t.error().rfind(c.error, 0), 0u) << t.error();
    EXPECT_NE(t.error().find(" at line 1 column "), std::string::npos);
  }
}

TEST(OrderRead, ArrayForms) {
  // An array fills the fields by position, and missing later elements leave their fields absent.
  // The second slot is the lenient order id, so 5 becomes "5".
  auto [v, t] = both(R"(["A1",5])");
  for (const auto* r : {&v, &t}) {
    ASSERT_TRUE(r->has_value());
    Order expected;
    expected.account = "A1";
    expected.order_id = "5";
    EXPECT_EQ(**r, expected);
  }
  json long_array = json::array();
  // Nulls suit all the positions, so with 29 of them only the length can fail.
  for (int i = 0; i < 29; ++i)
    long_array.push_back(nullptr);
  auto too_long = deserialize_order(long_array);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "invalid length 29, expected fewer elements in array");
  auto too_long_text = deserialize_order_text(long_array.dump());
  ASSERT_FALSE(too_long_text);
  // The text reader stops after the 28 positions it knows and meets the extra element as trailing
  // input, so its message differs from the value reader's.
  EXPECT_EQ(too_long_text.error().rfind("trailing characters at line 1 column ", 0), 0u);
  json exact = json::array();
  // Exactly 28 elements is the longest array accepted, four more than the 24 keys that are
  // written.
  for (int i = 0; i < 28; ++i)
    exact.push_back(nullptr);
  EXPECT_TRUE(deserialize_order(exact));
  EXPECT_TRUE(deserialize_order_text(exact.dump()));
}

TEST(OrderRead, EmptyFormsAndSkippedKeys) {
  // Keys match exactly, so "order_id" and "OrderId" are unknown and skipped, nested content
  // included. The result equals a default order.
  for (const char* text :
       {"{}", "[]", R"({"other":{"deep":[1,{"x":null}]},"order_id":"x"})", R"({"OrderId":"x"})"}) {
    auto [v, t] = both(text);
    ASSERT_TRUE(v) << text;
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(*v, Order{});
    EXPECT_EQ(*t, Order{});
  }
}

TEST(OrderRead, DuplicateKeyOnlyInText) {
  auto r = deserialize_order_text(R"({"orderId":null,"orderId":"2"})");
  ASSERT_FALSE(r);
  // A first value of null still counts as seen. Column 25 is the closing quote of the second key.
  EXPECT_EQ(r.error(), "duplicate field `orderId` at line 1 column 25");
  // The JSON library keeps the last of two equal keys, so the value reader never sees the repeat
  // and takes "2".
  auto v = deserialize_order(json::parse(R"({"orderId":null,"orderId":"2"})"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->order_id, "2");
}

TEST(OrderRead, MalformedTextFails) {
  auto r = deserialize_order_text(R"({"account":"A1")");
  ASSERT_FALSE(r);
  // The text is 15 characters long and lacks the closing brace, so the position is the end of
  // input.
  EXPECT_EQ(r.error(), "EOF while parsing an object at line 1 column 15");
  EXPECT_FALSE(deserialize_order_text(R"({"account":"A1"} {})"));
}

TEST(OrderList, WholeListOrNothing) {
  // Objects, positional arrays and empty objects may be mixed in one list.
  auto ok = deserialize_orders(json::parse(R"([{"account":"A"},["B"],{}])"));
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[1].account, "B");
  EXPECT_TRUE(deserialize_orders(json::array())->empty());
  // One bad item fails the whole list, and the good first order is not returned.
  auto bad = deserialize_orders(json::parse(R"([{"account":"A"},{"account":7}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: integer `7`, expected a string");
  auto object = deserialize_orders(json::object());
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error(), "invalid type: map, expected a sequence");
}

TEST(OrderMatchers, ExactNames) {
  EXPECT_EQ(order_field_from_name("account"), OrderField::Account);
  EXPECT_EQ(order_field_from_name("type"), OrderField::OrderType);
  // This name is recognised on reading although it is not among the keys written.
  EXPECT_EQ(order_field_from_name("lastFillTime"), OrderField::LastFillTime);
  EXPECT_EQ(order_field_from_name("instruments"), OrderField::Instruments);
  EXPECT_EQ(order_field_from_name("order_id"), OrderField::Ignore);
  EXPECT_EQ(order_field_from_name("OrderId"), OrderField::Ignore);
  EXPECT_EQ(order_leg_field_from_name("legRatio"), OrderLegField::LegRatio);
  EXPECT_EQ(order_leg_field_from_name("averagePrice"), OrderLegField::AveragePrice);
  EXPECT_EQ(order_leg_field_from_name("account"), OrderLegField::Ignore);
}

TEST(OrderDebug, NamesEveryField) {
  Order o;
  o.account = "A1";
  std::string d = debug_text(o);
  // Debug text uses the member names, not the JSON keys, and shows optionals as Some(...) or None.
  // It also includes last_fill_time, which the JSON output omits.
  EXPECT_EQ(d.rfind("Order { account: Some(\"A1\"), order_id: None,", 0), 0u) << d;
  EXPECT_NE(d.find("last_fill_time: None }"), std::string::npos);
}

TEST(OrderRead, EveryTruncationFailsCleanly) {
  Order o;
  // A two-byte character, so that one of the cuts below falls inside it.
  o.account = "A\xc3\xa9";
  o.order_id = "1";
  o.version = -7;
  o.final_status = true;
  o.legs = std::vector<OrderLeg>{OrderLeg{"X", std::nullopt, 1.5e-7, 1.0, 2.0, 0.0, 2.0, 3.25}};
  // Holds a tab, quotes and a backslash before a u. The backslash must itself be escaped, or the
  // reader would take the pair for the start of a Unicode escape.
  o.reject_reason = "tab\there \"q\" \\u";
  o.quantity = 1e20;
  // The closing bracket is the last byte, so no shorter prefix is a complete list. A bare number
  // would not do, as cutting "12" to "1" still reads.
  std::string text = "[" + serialize_order(o) + "," + serialize_order(Order{}) + "]";
  // The full text must read first, or the failures below would prove nothing about truncation.
  auto full = read_record_list_text<Order>(text);
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->size(), 2u);
  EXPECT_EQ((*full)[0], o);
  // Starts at zero, so empty input is covered, and stops one byte short of the full text.
  for (size_t n = 0; n < text.size(); ++n) {
    // The view ends in the middle of a longer buffer with no terminator there, so the reader has
    // to respect its length: reading on would find the rest of the valid text.
    auto r = read_record_list_text<Order>(std::string_view(text).substr(0, n));
    ASSERT_FALSE(r) << n;
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
  }
}
