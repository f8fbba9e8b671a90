/*
 * Checks reading and writing of positions and their nested key. Input goes through the
 * deserializers as a parsed JSON value, in object or array form, and comes back as a record or an
 * error text. Records are then written out again to show that absent fields become null and that a
 * written position reads back equal.
 */
#include "core/records/position.hpp"

#include <gtest/gtest.h>

using namespace morvalen::core;
using nlohmann::json;

TEST(PositionRead, ShortPositionWritesFourteenKeys) {
  auto p = deserialize_position(json::parse(R"({"uid":"7","quantity":-100})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->uid, "7");
  EXPECT_EQ(p->quantity, -100.0);
  // The integer -100 was read into a floating-point field, so it is written as -100.0. The twelve
  // fields missing from the input still get their keys, with null.
  EXPECT_EQ(serialize_position(*p),
            R"({"uid":"7","accountId":null,"positionKey":null,"quantity":-100.0,"cost":null,)"
            R"("costBasis":null,"openCost":null,"marginRate":null,"time":null,)"
            R"("modifiedTime":null,"userLogin":null,"takeProfit":null,"stopLoss":null,)"
            R"("symbol":null})");
  EXPECT_EQ(serialize_position_value(*p), json::parse(serialize_position(*p)));
}

TEST(PositionRead, KeyAndHeldValues) {
  auto p = deserialize_position(
      json::parse(R"({"positionKey":{"instrumentId":12345,"positionCode":"AAPL"},)"
                  R"("takeProfit":{"price":1.5},"stopLoss":null,"time":17})"));
  ASSERT_TRUE(p) << p.error();
  // A numeric instrumentId is turned into text, so 12345 becomes "12345" and is written back in
  // quotes. positionCode gets no such conversion: the number 5 is refused in the Faults test.
  EXPECT_EQ(p->position_key->instrument_id, "12345");
  EXPECT_EQ(p->position_key->position_code, "AAPL");
  EXPECT_EQ(p->take_profit, json::parse(R"({"price":1.5})"));
  EXPECT_FALSE(p->stop_loss);
  std::string text = serialize_position(*p);
  EXPECT_NE(text.find(R"("positionKey":{"instrumentId":"12345","positionCode":"AAPL"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("takeProfit":{"price":1.5})"), std::string::npos);
  auto back = deserialize_position(json::parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *p);
}

TEST(PositionRead, Faults) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In array form the position decides the type: [1] fails because the first slot is uid, a text.
  // Fifteen nulls fail only on length, since there are fourteen fields and null is accepted in
  // them.
  const Case cases[] = {
      {R"({"positionKey":{"positionCode":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"quantity":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"time":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"positionKey":[1,"C",3]})", "invalid length 3, expected fewer elements in array"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
       "invalid length 15, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_position(json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(PositionRead, ArrayFormAndNullKey) {
  auto p = deserialize_position(json::parse(R"(["u","acc",null])"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->uid, "u");
  EXPECT_EQ(p->account_id, "acc");
  // An explicit null and slots past the end of a short array both leave their fields empty.
  EXPECT_FALSE(p->position_key);
  EXPECT_FALSE(p->quantity);
  auto key = deserialize_position_key(json(nullptr));
  ASSERT_TRUE(key);
  EXPECT_FALSE(*key);
  auto key2 = deserialize_position_key(json::parse(R"([7,"C"])"));
  ASSERT_TRUE(key2);
  EXPECT_EQ((*key2)->instrument_id, "7");
}

TEST(PositionList, NullElementFailsBody) {
  // One null element fails the whole list and the valid first position is not returned, although a
  // null position key on its own reads as empty.
  auto r = deserialize_positions(json::parse(R"([{"uid":"1"},null])"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: null, expected struct Position");
}

TEST(PositionMatchers, ExactNames) {
  EXPECT_EQ(position_field_from_name("accountId"), PositionField::AccountId);
  // Matching is exact and case-sensitive; other names map to Ignore instead of an error.
  EXPECT_EQ(position_field_from_name("account_id"), PositionField::Ignore);
  EXPECT_EQ(position_field_from_name("symbol"), PositionField::Symbol);
  EXPECT_EQ(position_key_field_from_name("positionCode"), PositionKeyField::PositionCode);
  EXPECT_EQ(position_key_field_from_name("PositionCode"), PositionKeyField::Ignore);
}
