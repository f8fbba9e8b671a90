#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/settings/settings_reader.hpp"

namespace morvalen::core {
namespace {

struct ReadCase {
  const char* name;
  const char* toml;
  // Applied to a record with every default and base_url "https://x"; the read must equal it.
  std::function<void(Morvalen2Config&)> expect;
};

Morvalen2Config base() {
  Morvalen2Config c;
  c.broker.base_url = "https://x";
  return c;
}

TEST(SettingsRead, DocumentsThatRead) {
  const ReadCase cases[] = {
      {"only broker", "[broker]\nbase_url = \"https://x\"\n", [](Morvalen2Config&) {}},
      {"inline broker table", "broker = { base_url = \"https://x\" }\n", [](Morvalen2Config&) {}},
      {"broker in full",
       "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://x\"\ngateway_address = "
       "\"127.0.0.1:7497\"\nclient_id = -1\nusername = \"u\"\npassword = \"p\"\n",
       [](Morvalen2Config& c) {
         c.broker.broker_type = BrokerType::Ibkr;
         c.broker.gateway_address = "127.0.0.1:7497";
         c.broker.client_id = -1;
         c.broker.username = "u";
         c.broker.password = "p";
       }},
      {"client id at the i32 limit", "[broker]\nbase_url = \"https://x\"\nclient_id = 2147483647\n",
       [](Morvalen2Config& c) { c.broker.client_id = 2147483647; }},
      {"positional broker", "broker = [\"ibkr\", \"https://x\", \"h:1\"]\n",
       [](Morvalen2Config& c) {
         c.broker.broker_type = BrokerType::Ibkr;
         c.broker.gateway_address = "h:1";
       }},
      {"account without allow_live", "[broker]\nbase_url = \"https://x\"\n[account]\nid = \"A1\"\n",
       [](Morvalen2Config& c) { c.account.id = "A1"; }},
      {"empty hotkeys", "hotkeys = []\n[broker]\nbase_url = \"https://x\"\n",
       [](Morvalen2Config& c) { c.hotkeys.clear(); }},
      {"hotkey tables, integer quantity, undeclared key",
       "[broker]\nbase_url = \"https://x\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"market_buy\"\n"
       "quantity = 3\nnote = \"ignored\"\n[[hotkeys]]\nkey = \"F2\"\naction = \"close_half\"\n"
       "price_offset = -0.5\n",
       [](Morvalen2Config& c) {
         c.hotkeys = {{"F1", "market_buy", 3.0, std::nullopt},
                      {"F2", "close_half", std::nullopt, -0.5}};
       }},
      {"hotkeys inline and positional",
       "hotkeys = [{ key = \"A\", action = \"b\" }, [\"C\", \"d\", 1, 2.5]]\n"
       "[broker]\nbase_url = \"https://x\"\n",
       [](Morvalen2Config& c) {
         c.hotkeys = {{"A", "b", std::nullopt, std::nullopt}, {"C", "d", 1.0, 2.5}};
       }},
      {"top-level theme", "theme = \"dark\"\n[broker]\nbase_url = \"https://x\"\n",
       [](Morvalen2Config& c) { c.theme = "dark"; }},
      {"l2 with only protocol",
       "[broker]\nbase_url = \"https://x\"\n[l2]\nprotocol = \"quic-tunnel\"\nextra = 5\n",
       [](Morvalen2Config& c) { c.l2.protocol = "quic-tunnel"; }},
      {"ui with only auto_reconnect",
       "[broker]\nbase_url = \"https://x\"\n[ui]\nauto_reconnect = true\n",
       [](Morvalen2Config& c) { c.ui.auto_reconnect = true; }},
      {"orders integer quantity",
       "[broker]\nbase_url = \"https://x\"\n[orders]\ndefault_quantity = 100\n",
       [](Morvalen2Config& c) { c.orders.default_quantity = 100.0; }},
      {"positional debug with one text",
       "debug = [\"/tmp/d.log\"]\n[broker]\nbase_url = \"https://x\"\n",
       [](Morvalen2Config& c) { c.debug.log_file = "/tmp/d.log"; }},
      {"positional section with surplus elements",
       "ui = [\"t\", 5, true, true, \"surplus\"]\n[broker]\nbase_url = \"https://x\"\n",
       [](Morvalen2Config& c) {
         c.ui = {"t", 5, true, true};
       }},
      {"largest value a file can hold",
       "[broker]\nbase_url = \"https://x\"\n[debug]\ndx_keepalive_secs = 9223372036854775807\n",
       [](Morvalen2Config& c) { c.debug.dx_keepalive_secs = 9223372036854775807ull; }},
      {"undeclared table", "[broker]\nbase_url = \"https://x\"\n[whatever]\na = 1\n",
       [](Morvalen2Config&) {}},
  };
  for (const auto& c : cases) {
    auto got = parse_settings(c.toml);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    Morvalen2Config want = base();
    c.expect(want);
    EXPECT_EQ(*got, want) << c.name;
  }
}

TEST(SettingsRead, DefaultsOfASectionlessDocument) {
  auto got = parse_settings("[broker]\nbase_url = \"\"\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->broker.broker_type, BrokerType::DxTrade);
  EXPECT_EQ(got->hotkeys, default_hotkeys());
  ASSERT_EQ(got->hotkeys.size(), 6u);
  EXPECT_EQ(got->hotkeys[2], (HotkeyBinding{"Alt+1", "limit_sell", 1.0, 0.05}));
  EXPECT_EQ(got->hotkeys[5], (HotkeyBinding{"Shift+X", "close_position", {}, {}}));
  EXPECT_EQ(got->l2.depth, 10u);
  EXPECT_EQ(got->l2.tunnel_quic_url, got->l2.quic_url);
  EXPECT_EQ(got->l2.tunnel_ibkr_host, "");
  EXPECT_EQ(got->l2.market_data_source, "ibkr");
  EXPECT_EQ(got->ui.splash_timeout_secs, 60u);
  EXPECT_EQ(got->orders.default_tif, "DAY");
  EXPECT_EQ(got->debug.log_file, "./morvalen2-debug.log");
  EXPECT_EQ(got->debug.dx_periodic_log_secs, 30u);
  EXPECT_TRUE(got->debug.dx_reuse_http_session);
  EXPECT_TRUE(got->debug.dx_reuse_tracking_id);
  EXPECT_FALSE(got->theme);
  EXPECT_FALSE(got->ui.theme);
}

struct FailCase {
  const char* name;
  const char* toml;
  const char* error;  // the exact error text
};

TEST(SettingsRead, DocumentsThatFail) {
  const FailCase cases[] = {
      {"no broker", "[l2]\ndepth = 10\n", "missing field `broker` in struct Morvalen2Config"},
      {"broker without base_url", "[broker]\nbroker_type = \"ibkr\"\n",
       "missing field `base_url` in struct BrokerConfig"},
      {"capital broker kind", "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"\"\n",
       "unknown variant `IBKR`, expected `dxtrade` or `ibkr` for key `broker_type` in struct "
       "BrokerConfig"},
      {"client id beyond i32", "[broker]\nbase_url = \"\"\nclient_id = 2147483648\n",
       "invalid value: integer out of range, expected i32 for key `client_id` in struct "
       "BrokerConfig"},
      {"positional broker too short", "broker = [\"ibkr\"]\n",
       "missing field `base_url` in struct BrokerConfig (positional form with 1 element)"},
      {"broker is a number", "broker = 5\n",
       "invalid type: integer, expected struct BrokerConfig for key `broker` in struct "
       "Morvalen2Config"},
      {"negative depth", "[broker]\nbase_url = \"\"\n[l2]\ndepth = -1\n",
       "invalid value: negative integer, expected u64 for key `depth` in struct L2Config"},
      {"fractional depth", "[broker]\nbase_url = \"\"\n[l2]\ndepth = 10.5\n",
       "invalid type: float, expected u64 for key `depth` in struct L2Config"},
      {"text in a flag", "[broker]\nbase_url = \"\"\n[ui]\nauto_reconnect = \"yes\"\n",
       "invalid type: string, expected a boolean for key `auto_reconnect` in struct UiConfig"},
      {"number as password", "[broker]\nbase_url = \"\"\npassword = 12345\n",
       "invalid type: integer, expected a string for key `password` in struct BrokerConfig"},
      {"hotkey without action", "[broker]\nbase_url = \"\"\n[[hotkeys]]\nkey = \"F1\"\n",
       "missing field `action` in struct HotkeyBinding"},
      {"hotkeys not an array", "hotkeys = 1\n[broker]\nbase_url = \"\"\n",
       "invalid type: integer, expected a sequence for key `hotkeys` in struct Morvalen2Config"},
      {"hotkey element a text", "hotkeys = [\"F1\"]\n[broker]\nbase_url = \"\"\n",
       "invalid type: string, expected struct HotkeyBinding"},
      {"theme a number", "theme = 1\n[broker]\nbase_url = \"\"\n",
       "invalid type: integer, expected a string for key `theme` in struct Morvalen2Config"},
      {"orders quantity text", "[broker]\nbase_url = \"\"\n[orders]\ndefault_quantity = \"1\"\n",
       "invalid type: string, expected f64 for key `default_quantity` in struct OrderConfig"},
      {"debug section a flag", "debug = true\n[broker]\nbase_url = \"\"\n",
       "invalid type: boolean, expected struct DebugConfig for key `debug` in struct "
       "Morvalen2Config"},
      {"integer beyond i64", "[broker]\nbase_url = \"\"\n[l2]\ndepth = 9223372036854775808\n",
       nullptr},
      {"duplicate key", "[broker]\nbase_url = \"\"\nbase_url = \"\"\n", nullptr},
      {"not TOML", "[broker\n", nullptr},
      {"third header bracket", "[broker]\nbase_url = \"\"\n[[[accounts]]\n", nullptr},
      {"header opens on a sign", "  [ =a]\n", nullptr},
      {"lone bracket", "[\n", nullptr},
  };
  for (const auto& c : cases) {
    auto got = parse_settings(c.toml);
    ASSERT_FALSE(got) << c.name;
    if (c.error != nullptr) {
      EXPECT_EQ(got.error(), c.error) << c.name;
    } else {
      EXPECT_EQ(got.error().rfind("TOML parse error at line ", 0), 0u)
          << c.name << ": " << got.error();
    }
  }
}

TEST(LegacyRead, SectionsAndDefaults) {
  auto got = parse_legacy_settings(
      "theme = \"light\"\n[broker]\nbase_url = \"https://old\"\nusername = \"u\"\n"
      "password = \"p\"\n[account]\nallow_live = true\n");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->broker.username, "u");
  EXPECT_EQ(got->broker.password, "p");
  EXPECT_TRUE(got->account.allow_live);
  EXPECT_EQ(got->tui, (TuiConfig{100, std::nullopt}));
  EXPECT_EQ(got->hotkeys, default_hotkeys());
  EXPECT_EQ(got->theme, "light");

  auto tui = parse_legacy_settings(
      "[broker]\nbase_url = \"\"\n[tui]\nrefresh_ms = 250\n"
      "debug_log = \"/tmp/t.log\"\n");
  ASSERT_TRUE(tui);
  EXPECT_EQ(tui->tui, (TuiConfig{250, "/tmp/t.log"}));

  EXPECT_EQ(parse_legacy_settings("[tui]\nrefresh_ms = 1\n").error(),
            "missing field `broker` in struct Config");
  EXPECT_EQ(
      parse_legacy_settings("[broker]\nbase_url = \"\"\n[tui]\nrefresh_ms = -5\n").error(),
      "invalid value: negative integer, expected u64 for key `refresh_ms` in struct TuiConfig");
}

}  // namespace
}  // namespace morvalen::core
