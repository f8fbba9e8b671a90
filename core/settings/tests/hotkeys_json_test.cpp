#include <gtest/gtest.h>

#include "core/settings/hotkeys_json.hpp"

namespace morvalen::core {
namespace {

TEST(HotkeysJson, WritesAllFourMembersInOrder) {
  EXPECT_EQ(hotkeys_to_json_text({{"Alt+1", "limit_sell", 1.0, 0.05},
                                  {"Shift+X", "close_position", std::nullopt, std::nullopt}}),
            R"([{"key":"Alt+1","action":"limit_sell","quantity":1.0,"price_offset":0.05},)"
            R"({"key":"Shift+X","action":"close_position","quantity":null,"price_offset":null}])");
  EXPECT_EQ(hotkeys_to_json_text({}), "[]");
  EXPECT_EQ(hotkeys_to_json_value(default_hotkeys()).size(), 6u);
  EXPECT_EQ(*hotkeys_from_json(hotkeys_to_json_value(default_hotkeys())), default_hotkeys());
}

TEST(HotkeysJson, Reads) {
  struct Case {
    const char* text;
    std::vector<HotkeyBinding> want;
  };
  const Case cases[] = {
      {R"([{"key":"F1","action":"market_buy"}])", {{"F1", "market_buy", {}, {}}}},
      {R"([{"key":"F1","action":"a","quantity":null,"price_offset":-0.5,"extra":[1]}])",
       {{"F1", "a", {}, -0.5}}},
      {R"([{"key":"F1","action":"a","quantity":3}])", {{"F1", "a", 3.0, {}}}},
      {R"([["F1","a",2]])", {{"F1", "a", 2.0, {}}}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    auto got = hotkeys_from_json_text(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(HotkeysJson, FaultsFailTheWholeList) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"([{"key":"F1","action":"a"},{"key":"F2"}])", "missing field `action`"},
      {R"([{"key":1,"action":"a"}])", "invalid type: integer `1`, expected a string"},
      {R"([{"key":"F1","action":"a","quantity":"2"}])", "invalid type: string \"2\", expected f64"},
      {R"({"key":"F1","action":"a"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto got = hotkeys_from_json_text(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << c.text << ": " << got.error();
  }
  auto from_value = hotkeys_from_json(nlohmann::json::parse(R"([{"action":"a"}])"));
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error(), "missing field `key`");
}

}  // namespace
}  // namespace morvalen::core
