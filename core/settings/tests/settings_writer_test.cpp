#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/settings/settings_reader.hpp"
#include "core/settings/settings_writer.hpp"

namespace morvalen::core {
namespace {

TEST(SettingsWrite, DefaultRecordInItsLayout) {
  Morvalen2Config c;
  c.broker.base_url = "https://demo.example";
  c.broker.username = "never";
  c.broker.password = "written";
  c.hotkeys.resize(3);  // the first three defaults
  auto text = write_settings(c);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, R"([broker]
broker_type = "dxtrade"
base_url = "https://demo.example"

[account]
allow_live = false

[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 1.0

[[hotkeys]]
key = "Shift+@"
action = "limit_buy"
quantity = 2.0

[[hotkeys]]
key = "Alt+1"
action = "limit_sell"
quantity = 1.0
price_offset = 0.05

[l2]
depth = 10
protocol = "quic"
remote = "wss://depth-service.invalid/api/ws/l2"
quic_url = "quic://depth-service.invalid:4433"
luld_enabled = false
tunnel_quic_url = "quic://depth-service.invalid:4433"
tunnel_ibkr_host = ""
broker_tunnel = false
market_data_source = "ibkr"

[ui]
splash_timeout_secs = 60
auto_connect_broker = false
auto_reconnect = false

[orders]
default_order_type = "limit"
default_quantity = 1.0
default_tif = "DAY"
default_price_offset = 0.0
close_order_type = "limit"
close_price_offset = 0.0

[debug]
log_file = "./morvalen2-debug.log"
dx_keepalive_secs = 0
dx_http_refresh_secs = 0
dx_periodic_log_secs = 30
dx_wire_log_enabled = false
dx_reuse_http_session = true
dx_reuse_tracking_id = true
)");
}

TEST(SettingsWrite, TopLevelValuesStandBeforeTheFirstHeader) {
  Morvalen2Config c;
  c.hotkeys.clear();
  c.theme = "dark";
  c.broker = {BrokerType::Ibkr, "", "127.0.0.1:4002", 7, std::nullopt, std::nullopt};
  c.account.id = "ACC-1";
  c.ui.theme = "ui-theme";
  auto text = write_settings(c);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("hotkeys = []\ntheme = \"dark\"\n\n[broker]\nbroker_type = \"ibkr\"\n"
                        "base_url = \"\"\ngateway_address = \"127.0.0.1:4002\"\nclient_id = 7\n\n"
                        "[account]\nid = \"ACC-1\"\nallow_live = false\n\n[l2]\n",
                        0),
            0u)
      << *text;
  EXPECT_NE(text->find("[ui]\ntheme = \"ui-theme\"\nsplash_timeout_secs = 60\n"),
            std::string::npos);
}

TEST(SettingsWrite, UnsignedAboveI64MaxFailsTheWholeWrite) {
  const std::uint64_t too_big = std::uint64_t{1} << 63;
  for (int field = 0; field < 5; ++field) {
    Morvalen2Config c;
    switch (field) {
      case 0:
        c.l2.depth = too_big;
        break;
      case 1:
        c.ui.splash_timeout_secs = too_big;
        break;
      case 2:
        c.debug.dx_keepalive_secs = too_big;
        break;
      case 3:
        c.debug.dx_http_refresh_secs = std::numeric_limits<std::uint64_t>::max();
        break;
      case 4:
        c.debug.dx_periodic_log_secs = too_big;
        break;
    }
    auto text = write_settings(c);
    ASSERT_FALSE(text) << field;
    EXPECT_EQ(text.error(), "out-of-range value for u64 type");
  }
  Config legacy;
  legacy.tui.refresh_ms = too_big;
  EXPECT_EQ(write_legacy_settings(legacy).error(), "out-of-range value for u64 type");
  Morvalen2Config at_limit;
  at_limit.debug.dx_keepalive_secs = too_big - 1;
  EXPECT_TRUE(write_settings(at_limit));
}

TEST(SettingsWrite, WriteThenReadGivesTheRecordBack) {
  Morvalen2Config c;
  c.broker = {BrokerType::Ibkr, "https://a\"b\\c", "h:1", -2147483647 - 1, {}, {}};
  c.account = {"id\twith\ttabs", true};
  c.hotkeys = {{"Ctrl+\"", "a\nb", 0.1, -1e-7}, {"K", "x", 1e20, std::nullopt}};
  c.theme = "th\x01\x7F\xC3\xA9me";
  c.l2.depth = 30;
  c.l2.protocol = "ws";
  c.l2.luld_enabled = true;
  c.l2.broker_tunnel = true;
  c.l2.market_data_source = "broker";
  c.ui = {"u", 0, true, true};
  c.orders = {"market", 123.456, "GTC", -0.01, "market", 5.0};
  c.debug = {"/var/log/x.log", 9223372036854775807ull, 1, 0, true, false, false};
  auto text = write_settings(c);
  ASSERT_TRUE(text) << text.error();
  auto back = parse_settings(*text);
  ASSERT_TRUE(back) << back.error() << "\n" << *text;
  EXPECT_EQ(*back, c);

  Morvalen2Config empty_hotkeys;
  empty_hotkeys.hotkeys.clear();
  auto again = parse_settings(*write_settings(empty_hotkeys));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->hotkeys.empty());
}

TEST(SettingsWrite, CredentialsAreNeverWritten) {
  Morvalen2Config c;
  c.broker.username = "trader";
  c.broker.password = "hunter2";
  auto text = write_settings(c);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("hunter2"), std::string::npos);
  EXPECT_EQ(text->find("username"), std::string::npos);
  auto back = parse_settings(*text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->broker.username);
  EXPECT_FALSE(back->broker.password);
}

TEST(SettingsWrite, TextThatIsNotUtf8IsRefused) {
  Morvalen2Config c;
  c.l2.tunnel_ibkr_host = "\xFF";
  EXPECT_EQ(write_settings(c).error(), "invalid UTF-8 in the value of `tunnel_ibkr_host`");
}

TEST(LegacyWrite, PartsInTheirOrder) {
  Config c;
  c.broker.base_url = "https://old";
  c.broker.password = "gone";
  c.hotkeys = {{"F1", "close_position", std::nullopt, std::nullopt}};
  c.theme = "light";
  auto text = write_legacy_settings(c);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "theme = \"light\"\n\n[broker]\nbroker_type = \"dxtrade\"\nbase_url = "
            "\"https://old\"\n\n[account]\nallow_live = false\n\n[tui]\nrefresh_ms = 100\n\n"
            "[[hotkeys]]\nkey = \"F1\"\naction = \"close_position\"\n");
  auto back = parse_legacy_settings(*text);
  ASSERT_TRUE(back);
  c.broker.password.reset();
  EXPECT_EQ(*back, c);
}

}  // namespace
}  // namespace morvalen::core
