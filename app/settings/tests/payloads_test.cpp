#include "app/settings/payloads.hpp"

#include <gtest/gtest.h>

namespace morvalen::app::settings {
namespace {

const char* kMinimal =
    R"({"base_url":"u","username":"n","password":"p","account_id":"a","allow_live":false})";

TEST(ConfigPayloadReader, MissingOptionalKeysTakeTheirDefaults) {
  auto p = read_config_payload(nlohmann::json::parse(kMinimal));
  ASSERT_TRUE(p) << p.error();
  ConfigPayload want;
  want.base_url = "u";
  want.username = "n";
  want.password = "p";
  want.account_id = "a";
  EXPECT_EQ(*p, want);
  EXPECT_EQ(p->broker_type, "dxtrade");
}

TEST(ConfigPayloadReader, FaultsNameTheKeyOrTheRecord) {
  struct Case {
    const char* json;
    const char* error;
  };
  for (
      const Case& c : std::vector<Case>{
          {R"({"username":"n","password":"p","account_id":"a","allow_live":false})",
           "missing field `base_url`"},
          {R"({"base_url":"u","username":"n","password":"p","account_id":"a"})",
           "missing field `allow_live`"},
          {R"({"base_url":1,"username":"n","password":"p","account_id":"a","allow_live":false})",
           "invalid type: integer `1`, expected a string"},
          {R"({"base_url":"u","username":"n","password":null,"account_id":"a","allow_live":false})",
           "invalid type: null, expected a string"},
          {R"("text")", "invalid type: string \"text\", expected struct ConfigPayload"},
      }) {
    auto p = read_config_payload(nlohmann::json::parse(c.json));
    ASSERT_FALSE(p) << c.json;
    EXPECT_EQ(p.error(), c.error) << c.json;
  }
}

TEST(ConfigPayloadReader, NullIsAcceptedForClientIdAndThemeOnly) {
  auto j = nlohmann::json::parse(kMinimal);
  j["client_id"] = nullptr;
  j["theme"] = nullptr;
  j["unknown"] = {1, 2};
  auto p = read_config_payload(j);
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(p->client_id);
  EXPECT_FALSE(p->theme);
  j["client_id"] = 42;
  j["theme"] = "dark";
  p = read_config_payload(j);
  EXPECT_EQ(p->client_id, 42);
  EXPECT_EQ(p->theme, "dark");
  j["client_id"] = 4294967296;
  EXPECT_FALSE(read_config_payload(j));
}

TEST(OrderSettingsReader, EverySixKeysAreRequired) {
  auto full = nlohmann::json::parse(
      R"({"default_order_type":"limit","default_quantity":1,"default_tif":"DAY",)"
      R"("default_price_offset":0,"close_order_type":"limit","close_price_offset":0})");
  ASSERT_TRUE(read_order_settings_payload(full));
  for (const auto& [key, value] : full.items()) {
    auto partial = full;
    partial.erase(key);
    auto r = read_order_settings_payload(partial);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), "missing field `" + key + "`");
  }
  auto wrong = full;
  wrong["default_quantity"] = "1";
  EXPECT_FALSE(read_order_settings_payload(wrong));
  EXPECT_EQ(read_order_settings_payload(nlohmann::json(3)).error(),
            "invalid type: integer `3`, expected struct OrderSettingsPayload");
}

TEST(SettingsWriters, NonFiniteNumbersAreNull) {
  OrderSettingsPayload p{"limit", std::numeric_limits<double>::quiet_NaN(),
                         "DAY",   std::numeric_limits<double>::infinity(),
                         "limit", 0.5};
  EXPECT_EQ(core::record_to_json_text(p),
            R"({"default_order_type":"limit","default_quantity":null,"default_tif":"DAY",)"
            R"("default_price_offset":null,"close_order_type":"limit","close_price_offset":0.5})");
}

}  // namespace
}  // namespace morvalen::app::settings
