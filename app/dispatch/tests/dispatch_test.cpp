#include <gtest/gtest.h>

#include <set>

#include "app/dispatch/dispatch.hpp"
#include "app/dispatch/tests/call_helper.hpp"
#include "testing/virtual_windows/virtual_windows.hpp"

namespace morvalen::app::dispatch {
namespace {

using test::run_call;

class DispatchTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::VirtualWindows> app = std::make_shared<testing::VirtualWindows>(
      std::vector<shell::WindowSpec>{{"main", "index.html", "morvalen2", 1400, 800, 800, 400}});
  rt::Runtime runtime{rt::RuntimeOptions{2}};
  Dispatcher dispatcher{DispatchEnv{app, &runtime, test::test_state()}};
};

std::string invalid(const char* key, const char* command, const std::string& reason) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}

TEST(CommandTable, FiftyOneDistinctNamesSixInline) {
  const auto& table = command_table();
  std::set<std::string_view> names;
  std::set<std::string_view> inline_names;
  for (const auto& c : table) {
    names.insert(c.name);
    if (c.run == RunOn::Inline)
      inline_names.insert(c.name);
  }
  EXPECT_EQ(names.size(), 51u);
  EXPECT_EQ(inline_names, (std::set<std::string_view>{"get_version", "open_detached_panel",
                                                      "close_detached_panel", "open_locator_panel",
                                                      "close_locator_panel", "toggle_debug"}));
  EXPECT_EQ(table.front().name, "connect_broker");
  EXPECT_EQ(table.back().name, "toggle_debug");
}

TEST_F(DispatchTest, AnswersOfTheTable) {
  struct Case {
    const char* name;
    const char* args;
    bool handled;
    std::optional<std::string> value;  // JSON text on success
    std::optional<std::string> error;
  } cases[] = {
      {"Get_Version", "{}", false, std::nullopt, "Command Get_Version not found"},
      {"get_version ", "{}", false, std::nullopt, "Command get_version  not found"},
      {"", "{}", false, std::nullopt, "Command  not found"},
      {"get_version", "{}", true, "\"0.1.1423 (4a35bf83-dirty)\"", std::nullopt},
      {"get_version", R"({"extra":1})", true, "\"0.1.1423 (4a35bf83-dirty)\"", std::nullopt},
      {"switch_account", "{}", true, std::nullopt,
       invalid("accountId", "switch_account",
               "command switch_account missing required key accountId")},
      {"switch_account", R"({"accountId":null})", true, std::nullopt,
       invalid("accountId", "switch_account", "invalid type: null, expected a string")},
      {"set_l2_depth", R"({"depth":12.5})", true, std::nullopt,
       invalid("depth", "set_l2_depth", "invalid type: floating point `12.5`, expected u64")},
      {"set_l2_depth", R"({"depth":-1})", true, std::nullopt,
       invalid("depth", "set_l2_depth", "invalid value: integer `-1`, expected u64")},
      {"request_short_locate", R"({"symbol":"AAPL","quantity":100.4,"destination":"X"})", true,
       std::nullopt,
       invalid("quantity", "request_short_locate",
               "invalid type: floating point `100.4`, expected i64")},
      {"place_order", R"({"symbol":"AAPL","side":"BUY","orderType":"LIMIT","quantity":"5"})", true,
       std::nullopt,
       invalid("quantity", "place_order", "invalid type: string \"5\", expected f64")},
      {"place_order",
       R"({"symbol":"AAPL","side":"BUY","orderType":"LIMIT","quantity":5,"price":"1"})", true,
       std::nullopt, invalid("price", "place_order", "invalid type: string \"1\", expected f64")},
      {"place_order", R"({"symbol":"AAPL","side":"BUY","orderType":"LIMIT","quantity":5})", true,
       std::nullopt, invalid("tif", "place_order", "command place_order missing required key tif")},
      {"open_detached_panel", R"({"alwaysOnTop":"yes"})", true, std::nullopt,
       invalid("alwaysOnTop", "open_detached_panel",
               "invalid type: string \"yes\", expected a boolean")},
      {"subscribe_quotes", R"({"symbols":"AAPL"})", true, std::nullopt,
       invalid("symbols", "subscribe_quotes",
               "invalid type: string \"AAPL\", expected a sequence")},
  };
  for (const auto& c : cases) {
    auto out = run_call(dispatcher, c.name, c.args);
    EXPECT_EQ(out.handled, c.handled) << c.name;
    ASSERT_TRUE(out.answer) << c.name << " was not answered";
    if (c.value) {
      ASSERT_TRUE(*out.answer) << c.name << ": " << out.answer->error();
      EXPECT_EQ(**out.answer, *c.value) << c.name;
    } else {
      ASSERT_FALSE(*out.answer) << c.name << " " << c.args;
      EXPECT_EQ(out.answer->error(), *c.error) << c.name << " " << c.args;
    }
  }
  EXPECT_FALSE(app->has_window("detached-panel"));
}

TEST_F(DispatchTest, NullAndAbsentOptionalNumberReadAlike) {
  auto with_null = run_call(dispatcher, "place_order",
                            R"({"symbol":"A","side":"BUY","orderType":"MARKET","quantity":5,)"
                            R"("price":null,"stopPrice":null,"tif":"DAY"})");
  auto absent = run_call(dispatcher, "place_order",
                         R"({"symbol":"A","side":"BUY","orderType":"MARKET","quantity":5,)"
                         R"("tif":"DAY"})");
  ASSERT_TRUE(with_null.answer && absent.answer);
  EXPECT_EQ(with_null.answer->has_value(), absent.answer->has_value());
  if (!with_null.answer->has_value()) {
    EXPECT_EQ(with_null.answer->error(), absent.answer->error());
    EXPECT_EQ(with_null.answer->error().rfind("invalid args", 0), std::string::npos);
  }
}

TEST_F(DispatchTest, EveryCommandIsHandledAndAnsweredOnce) {
  for (const auto& c : command_table()) {
    if (c.name == "close_window")
      continue;
    auto out = run_call(dispatcher, std::string(c.name), "{}");
    EXPECT_TRUE(out.handled) << c.name;
    EXPECT_TRUE(out.answer) << c.name << " was not answered";
  }
}

TEST_F(DispatchTest, LevelOneAndDepthCommandsReachTheirFunctions) {
  struct Case {
    const char* name;
    const char* args;
    std::optional<std::string> value;
    std::optional<std::string> error;
  } cases[] = {
      {"connect_l1", R"({"symbol":"  "})", std::nullopt, "Symbol cannot be empty"},
      {"connect_l1", R"({"symbol":5})", std::nullopt,
       invalid("symbol", "connect_l1", "invalid type: integer `5`, expected a string")},
      {"set_l2_depth", R"({"depth":31})", std::nullopt, "Maximum depth is 30 levels"},
      {"set_l2_depth", R"({"depth":12})", "null", std::nullopt},
      {"toggle_depth_on", "{}", std::nullopt, "No active symbol"},
      {"toggle_depth_off", "{}", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = run_call(dispatcher, c.name, c.args);
    ASSERT_TRUE(out.answer) << c.name << " was not answered";
    if (c.value) {
      ASSERT_TRUE(*out.answer) << c.name << ": " << out.answer->error();
      EXPECT_EQ(**out.answer, *c.value) << c.name;
    } else {
      ASSERT_FALSE(*out.answer) << c.name << " " << c.args;
      EXPECT_EQ(out.answer->error(), *c.error) << c.name << " " << c.args;
    }
  }
}

TEST_F(DispatchTest, SettingsCommandsReachTheirFunctions) {
  auto ui = run_call(dispatcher, "get_ui_settings", "{}");
  ASSERT_TRUE(ui.answer && *ui.answer) << (ui.answer ? ui.answer->error() : "no answer");
  auto j = nlohmann::json::parse(**ui.answer);
  EXPECT_EQ(j["splash_timeout_secs"], 60);

  auto bad = run_call(dispatcher, "save_order_settings",
                      R"({"settings":{"default_order_type":"limit","default_quantity":null,)"
                      R"("default_tif":"DAY","default_price_offset":0,"close_order_type":"limit",)"
                      R"("close_price_offset":0}})");
  ASSERT_TRUE(bad.answer && !*bad.answer);
  EXPECT_EQ(
      bad.answer->error().rfind("invalid args `settings` for command `save_order_settings`: ", 0),
      0u)
      << bad.answer->error();
  auto hotkeys = run_call(dispatcher, "save_hotkeys", R"({"hotkeys":"none"})");
  ASSERT_TRUE(hotkeys.answer && !*hotkeys.answer);
  EXPECT_EQ(hotkeys.answer->error().rfind("invalid args `hotkeys` for command `save_hotkeys`: ", 0),
            0u)
      << hotkeys.answer->error();
}

TEST_F(DispatchTest, MarketDataCommandsReadTheirArgumentsAndReachTheirFunctions) {
  struct Case {
    const char* name;
    const char* args;
    std::optional<std::string> value;
    std::string error;  // a prefix
  } cases[] = {
      {"connect_l2", R"({"symbol":"AAPL"})", std::nullopt,
       invalid("depth", "connect_l2", "command connect_l2 missing required key depth")},
      {"connect_l2", R"({"symbol":"AAPL","depth":-1})", std::nullopt,
       invalid("depth", "connect_l2", "invalid value: integer `-1`, expected u64")},
      {"connect_l2", R"({"symbol":7,"depth":10})", std::nullopt,
       invalid("symbol", "connect_l2", "invalid type: integer `7`, expected a string")},
      {"connect_l2", R"({"symbol":"  ","depth":10})", std::nullopt, "Symbol cannot be empty"},
      // The default settings name the placeholder host of the depth service.
      {"connect_l2", R"({"symbol":"aapl","depth":5})", std::nullopt,
       "Set the depth service's address in the l2 setting quic_url"},
      {"connect_symbol", "{}", std::nullopt,
       invalid("symbol", "connect_symbol", "command connect_symbol missing required key symbol")},
      {"connect_symbol", R"({"symbol":" "})", std::nullopt, "Symbol cannot be empty"},
      {"connect_symbol", R"({"symbol":"aapl"})", "null", ""},  // level 2 failed, symbol active
      {"disconnect_l2", "{}", "null", ""},
  };
  for (const auto& c : cases) {
    auto out = run_call(dispatcher, c.name, c.args);
    ASSERT_TRUE(out.answer) << c.name << " was not answered";
    if (c.value) {
      ASSERT_TRUE(*out.answer) << c.name << ": " << out.answer->error();
      EXPECT_EQ(**out.answer, *c.value) << c.name;
    } else {
      ASSERT_FALSE(*out.answer) << c.name << " " << c.args;
      EXPECT_EQ(out.answer->error().rfind(c.error, 0), 0u) << c.args << ": " << out.answer->error();
    }
  }
}

TEST_F(DispatchTest, BrokerLifecycleCommandsReachTheirFunctions) {
  auto connect = run_call(dispatcher, "connect_broker", "{}");
  ASSERT_TRUE(connect.answer && !*connect.answer);
  EXPECT_EQ(connect.answer->error(),
            "Connection failed: config error: DXtrade connect is not available in this build");
  auto disconnect = run_call(dispatcher, "disconnect_broker", R"({"extra":1})");
  ASSERT_TRUE(disconnect.answer && *disconnect.answer);
  EXPECT_EQ(**disconnect.answer, "null");
  auto refresh = run_call(dispatcher, "refresh", "{}");
  ASSERT_TRUE(refresh.answer && *refresh.answer);
  EXPECT_EQ(**refresh.answer, "null");
}

TEST_F(DispatchTest, TradingCommandsReachTheirFunctions) {
  auto order = run_call(dispatcher, "place_order",
                        R"({"symbol":"AAPL","side":"BUY","orderType":"LIMIT","quantity":5,)"
                        R"("price":10.5,"tif":"DAY"})");
  ASSERT_TRUE(order.answer && !*order.answer);
  EXPECT_EQ(order.answer->error(), "Not connected");
  auto cancel = run_call(dispatcher, "cancel_order", R"({"orderChainId":"1"})");
  ASSERT_TRUE(cancel.answer && !*cancel.answer);
  EXPECT_EQ(cancel.answer->error(), "Not connected");

  auto state = run_call(dispatcher, "get_trading_state", "{}");
  ASSERT_TRUE(state.answer && *state.answer) << state.answer->error();
  auto j = nlohmann::json::parse(**state.answer);
  EXPECT_EQ(j["connected"], false);

  auto hotkeys = run_call(dispatcher, "get_hotkeys", "{}");
  ASSERT_TRUE(hotkeys.answer && *hotkeys.answer) << hotkeys.answer->error();
  EXPECT_TRUE(nlohmann::json::parse(**hotkeys.answer).is_array());

  auto label = run_call(dispatcher, "diag_get_window_label", "{}", "locator-panel");
  ASSERT_TRUE(label.answer && *label.answer) << label.answer->error();
  EXPECT_EQ(**label.answer, "\"locator-panel\"");

  auto tunables = run_call(dispatcher, "dxtrade_get_tunables", "{}");
  ASSERT_TRUE(tunables.answer && *tunables.answer) << tunables.answer->error();
  EXPECT_TRUE(nlohmann::json::parse(**tunables.answer).is_object());
}

TEST_F(DispatchTest, CloseWindowEndsWithCodeZero) {
  auto out = run_call(dispatcher, "close_window", "{}", "locator-panel");
  ASSERT_TRUE(out.answer && *out.answer);
  EXPECT_EQ(**out.answer, "null");
  EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(DispatchTest, ToggleDebugFlipsBothWays) {
  auto first = run_call(dispatcher, "toggle_debug", "{}");
  auto second = run_call(dispatcher, "toggle_debug", "{}");
  ASSERT_TRUE(first.answer && *first.answer && second.answer && *second.answer);
  auto a = nlohmann::json::parse(**first.answer);
  auto b = nlohmann::json::parse(**second.answer);
  EXPECT_NE(a["enabled"], b["enabled"]);
  EXPECT_TRUE(a["log_file"].is_string());
  // The keys in the order the page's record names them.
  EXPECT_EQ(**first.answer, R"({"enabled":)" + a["enabled"].dump() + R"(,"log_file":)" +
                                a["log_file"].dump() + "}");
}

}  // namespace
}  // namespace morvalen::app::dispatch
