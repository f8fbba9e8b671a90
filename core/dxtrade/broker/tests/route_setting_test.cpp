/*
 * Compares both route-setting texts with exact compact JSON, so member order, spacing and the
 * escaping of a quote and a line feed all count.
 */
#include "core/dxtrade/broker/route_setting.hpp"

#include <gtest/gtest.h>

namespace morvalen::dxtrade {
namespace {

TEST(RouteSetting, MessageAndBodyAreCompactJson) {
  EXPECT_EQ(save_user_settings_message("DEFAULT_ORDER_ROUTE_A\"1 STOCK", "SMART"),
            R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_A\"1 STOCK":"SMART"}},)"
            R"("type":"SAVE_USER_SETTINGS"})");
  EXPECT_EQ(user_settings_body("K", "R\n"), R"({"settings":{"K":"R\n"}})");
}

}  // namespace
}  // namespace morvalen::dxtrade
