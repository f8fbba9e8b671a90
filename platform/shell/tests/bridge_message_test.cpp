// Reading a page's bridge message: any JSON at all is read without throwing, and what is not
// a call or a window operation is refused with its reason.

#include "platform/shell/bridge_message.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace morvalen::shell {
namespace {

using nlohmann::json;

TEST(BridgeMessage, CallsAndWindowOperations) {
  auto call = read_bridge_message(json::parse(R"({"kind":"invoke","cmd":"get_version"})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(std::get<BridgeInvoke>(*call).command, "get_version");
  EXPECT_EQ(std::get<BridgeInvoke>(*call).args, json::object());

  call = read_bridge_message(
      json::parse(R"({"kind":"invoke","cmd":"connect_l1","args":{"symbol":"AAPL"},"key":"k"})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(std::get<BridgeInvoke>(*call).args, json::parse(R"({"symbol":"AAPL"})"));
  // Arguments that are no object go on to the dispatch, which names what it expected.
  call = read_bridge_message(json::parse(R"({"kind":"invoke","cmd":"x","args":7})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(std::get<BridgeInvoke>(*call).args, json(7));

  auto op = read_bridge_message(json::parse(R"({"kind":"window","op":"setTitle","args":null})"));
  ASSERT_TRUE(op);
  EXPECT_EQ(std::get<BridgeWindowOp>(*op).op, "setTitle");
  EXPECT_TRUE(std::get<BridgeWindowOp>(*op).args.is_null());
}

// Each of these once threw out of the message handler, or would have: a value of another type
// where a text belongs.
TEST(BridgeMessage, MalformedMessagesAreRefusedWithTheirReason) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind":1})", "the message names no kind"},
      {R"({"kind":null})", "the message names no kind"},
      {R"({"kind":["invoke"]})", "the message names no kind"},
      {R"({"kind":{"a":1}})", "the message names no kind"},
      {R"({})", "the message names no kind"},
      {R"([1,2])", "the message names no kind"},
      {R"("invoke")", "the message names no kind"},
      {R"({"kind":"Invoke","cmd":"x"})", "unknown message kind"},
      {R"({"kind":"invoke"})", "the call names no command"},
      {R"({"kind":"invoke","cmd":42})", "the call names no command"},
      {R"({"kind":"invoke","cmd":null})", "the call names no command"},
      {R"({"kind":"window","op":true})", "the window operation is not named"},
      {R"({"kind":"window","op":{"x":1}})", "the window operation is not named"},
      {R"({"kind":"window"})", "the window operation is not named"},
  };
  for (const auto& [text, why] : cases) {
    auto r = read_bridge_message(json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), why) << text;
  }
}

TEST(BridgeMessage, FieldsOfAnyTypeReadWithoutThrowing) {
  const json m = json::parse(R"({"t":"x","n":1.5,"z":null,"o":{"a":[1]}})");
  EXPECT_EQ(text_field(m, "t"), "x");
  for (const char* key : {"n", "z", "o", "missing"})
    EXPECT_EQ(text_field(m, key), std::nullopt) << key;
  EXPECT_EQ(value_field(m, "n"), json(1.5));
  EXPECT_EQ(value_field(m, "z"), std::nullopt);
  for (const json& not_object : {json(nullptr), json(3), json("t"), json::array({"t"})}) {
    EXPECT_EQ(text_field(not_object, "t"), std::nullopt);
    EXPECT_EQ(value_field(not_object, "t"), std::nullopt);
  }
}

TEST(BridgeMessage, PixelsOnlyWithinTheRangeOfInt) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(to_pixels(640.7), 640);
  EXPECT_EQ(to_pixels(-20), -20);
  EXPECT_EQ(to_pixels(2147483647.0), 2147483647);
  for (double v : {1e300, -1e300, 2147483648.0, -2147483649.0, inf, -inf,
                   std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(to_pixels(v), std::nullopt) << v;
}

}  // namespace
}  // namespace morvalen::shell
