// The settings commands against a private settings folder, the in-memory credential store and
// the recording emitter.

#include "app/settings/settings_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/backend/backend_state.hpp"
#include "core/credentials/credentials.hpp"
#include "core/credentials/memory_store.hpp"
#include "core/debug_log/debug_log.hpp"
#include "core/settings/settings_reader.hpp"
#include "core/settings/settings_writer.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "testing/recording_emitter/recording_emitter.hpp"
#include "testing/temp_home/temp_home.hpp"

namespace morvalen::app::settings {
namespace {

namespace fs = std::filesystem;
using testing::RecordingEmitter;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ConfigPayload full_payload() {
  ConfigPayload p;
  p.broker_type = "ibkr";
  p.base_url = "https://broker.example";
  p.username = "trader";
  p.password = "pa55";
  p.gateway_address = "127.0.0.1:4002";
  p.client_id = 7;
  p.account_id = "DU123";
  p.allow_live = true;
  p.theme = "dark";
  p.auto_connect_broker = true;
  p.auto_reconnect = true;
  p.debug_log_file = "";
  return p;
}

L2SettingsArgs l2_args(std::string api_key) {
  L2SettingsArgs a;
  a.remote = "wss://depth.example/ws";
  a.api_key = std::move(api_key);
  a.protocol = "ws";
  a.quic_url = "quic://depth.example:4433";
  a.tunnel_quic_url = "quic://tunnel.example:4433";
  a.tunnel_ibkr_host = "10.0.0.5";
  a.broker_tunnel = true;
  a.luld_enabled = true;
  a.market_data_source = "broker";
  return a;
}

class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { make_state(core::Morvalen2Config{}); }

  void make_state(core::Morvalen2Config config) {
    BackendSeams seams;
    seams.credentials = &store;
    seams.connect_l2_for_symbol =
        [this](const CommandContext&,
               std::string symbol) -> boost::asio::awaitable<Result<void, std::string>> {
      reconnects.push_back(symbol);
      co_return reconnect_result;
    };
    state = make_backend_state(std::move(config), std::move(seams));
    ctx = CommandContext{state, emitter, "main"};
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return rt::testing::run(runtime, std::move(task));
  }

  fs::path config_file() const { return root / "config" / "morvalen2" / "config.toml"; }
  // Settings can no longer be written: a file stands where the folder should be.
  void break_settings_folder() {
    fs::create_directories(root / "blocked");
    std::ofstream(root / "blocked" / "morvalen2") << "x";
    home_.set_env("XDG_CONFIG_HOME", (root / "blocked").string());
  }
  // The file holds exactly the record.
  void expect_file_holds(const core::Morvalen2Config& expected) {
    std::string text = slurp(config_file());
    auto parsed = core::parse_settings(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, expected);
    EXPECT_EQ(text, *core::write_settings(expected));
  }
  core::Morvalen2Config settings() { return *state->settings.blocking_lock(); }
  std::size_t hotkeys_updates() { return emitter->of_event("hotkeys-updated").size(); }
  std::optional<std::string> secret(std::string_view service, std::string_view user) {
    return store.peek(*keyring::open_entry(std::string(service), std::string(user)));
  }
  void put_secret(std::string_view service, std::string_view user, std::string value) {
    store.put(*keyring::open_entry(std::string(service), std::string(user)), std::move(value));
  }

  morvalen::testing::TempHome home_{"morvalen-settings-cmds"};
  const fs::path root = home_.root();
  core::MemoryCredentialStore store;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  rt::Runtime runtime{{.worker_threads = 2}};
  std::shared_ptr<BackendState> state;
  CommandContext ctx;
  std::vector<std::string> reconnects;
  Result<void, std::string> reconnect_result;
};

// ---- get_config / save_config -----------------------------------------------------------

TEST_F(SettingsCommandsTest, GetConfigWithDefaultsAndNoCredentials) {
  auto view = run(get_config(ctx));
  ASSERT_TRUE(view);
  EXPECT_EQ(core::record_to_json_text(*view),
            R"({"broker_type":"dxtrade","base_url":"","username":"","password":"",)"
            R"("password_saved":false,"gateway_address":"","client_id":null,"account_id":"",)"
            R"("allow_live":false,"theme":null,"auto_connect_broker":false,)"
            R"("auto_reconnect":false,"debug_log_file":"./morvalen2-debug.log"})");
}

TEST_F(SettingsCommandsTest, GetConfigShowsTheUserNameButNeverThePassword) {
  core::Morvalen2Config config;
  config.broker.broker_type = core::BrokerType::Ibkr;
  config.broker.base_url = "https://b";
  config.broker.gateway_address = "gw:1";
  config.broker.client_id = -3;
  config.account.id = "ACC";
  config.account.allow_live = true;
  config.theme = "top";
  config.ui.theme = "ui";
  config.ui.auto_reconnect = true;
  make_state(config);
  ASSERT_TRUE(core::save_credentials("trader", "Secr3t", store));

  auto view = run(get_config(ctx));
  ASSERT_TRUE(view);
  EXPECT_EQ(core::record_to_json_text(*view),
            R"({"broker_type":"ibkr","base_url":"https://b","username":"trader","password":"",)"
            R"("password_saved":true,"gateway_address":"gw:1","client_id":-3,)"
            R"("account_id":"ACC","allow_live":true,"theme":"top",)"
            R"("auto_connect_broker":false,"auto_reconnect":true,)"
            R"("debug_log_file":"./morvalen2-debug.log"})");
}

TEST_F(SettingsCommandsTest, GetConfigSucceedsWhenTheStoreFails) {
  ASSERT_TRUE(core::save_credentials("trader", "Secr3t", store));
  store.fail_on(std::nullopt, keyring::Error::no_access("locked"));
  auto view = run(get_config(ctx));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->username, "");
  EXPECT_FALSE(view->password_saved);
}

TEST_F(SettingsCommandsTest, SaveConfigRebuildsTheRecordAndTellsEveryWindow) {
  core::Morvalen2Config before;
  before.hotkeys = {{"F1", "buy", 10.0, std::nullopt}};
  before.theme = "old-top";
  before.ui.theme = "ui-theme";
  before.ui.splash_timeout_secs = 9;
  before.l2.depth = 22;
  before.orders.default_quantity = 3.0;
  before.debug.dx_periodic_log_secs = 77;
  make_state(before);

  ConfigPayload p = full_payload();
  p.theme.reset();
  ASSERT_TRUE(run(save_config(ctx, p)));

  core::Morvalen2Config expected = before;
  expected.broker.broker_type = core::BrokerType::Ibkr;
  expected.broker.base_url = "https://broker.example";
  expected.broker.gateway_address = "127.0.0.1:4002";
  expected.broker.client_id = 7;
  expected.account.id = "DU123";
  expected.account.allow_live = true;
  expected.theme.reset();
  expected.ui.auto_connect_broker = true;
  expected.ui.auto_reconnect = true;
  EXPECT_EQ(settings(), expected);
  expect_file_holds(expected);
  EXPECT_EQ(secret(core::kCredentialService, core::kUsernameUser), "trader");
  EXPECT_EQ(secret(core::kCredentialService, core::kPasswordUser), "pa55");
  EXPECT_EQ(emitter->emissions(),
            (std::vector<RecordingEmitter::Emission>{{"*", "hotkeys-updated", "null"}}));
}

TEST_F(SettingsCommandsTest, SaveConfigFieldRules) {
  struct Case {
    std::string broker_type, gateway, account;
    core::BrokerType want_type;
  };
  for (const Case& c : std::vector<Case>{{"ibkr", "", "", core::BrokerType::Ibkr},
                                         {"IBKR", "gw", "A", core::BrokerType::DxTrade},
                                         {"Ibkr", "", "A", core::BrokerType::DxTrade},
                                         {"dxtrade", "gw", "", core::BrokerType::DxTrade}}) {
    ConfigPayload p = full_payload();
    p.broker_type = c.broker_type;
    p.gateway_address = c.gateway;
    p.account_id = c.account;
    ASSERT_TRUE(run(save_config(ctx, p)));
    auto s = settings();
    EXPECT_EQ(s.broker.broker_type, c.want_type) << c.broker_type;
    EXPECT_EQ(s.broker.gateway_address.has_value(), !c.gateway.empty());
    EXPECT_EQ(s.account.id.has_value(), !c.account.empty());
    auto view = run(get_config(ctx));
    EXPECT_EQ(view->gateway_address, c.gateway);
    EXPECT_EQ(view->account_id, c.account);
  }
  EXPECT_EQ(hotkeys_updates(), 4u);
}

TEST_F(SettingsCommandsTest, SaveConfigWithEmptySecretsKeepsTheStoredOnes) {
  ASSERT_TRUE(core::save_credentials("trader", "Secr3t", store));
  ConfigPayload p = full_payload();
  p.username = "";
  p.password = "";
  ASSERT_TRUE(run(save_config(ctx, p)));
  EXPECT_EQ(secret(core::kCredentialService, core::kUsernameUser), "trader");
  EXPECT_EQ(secret(core::kCredentialService, core::kPasswordUser), "Secr3t");

  // A new user name alone keeps the stored password beside it.
  p.username = "other";
  ASSERT_TRUE(run(save_config(ctx, p)));
  EXPECT_EQ(secret(core::kCredentialService, core::kUsernameUser), "other");
  EXPECT_EQ(secret(core::kCredentialService, core::kPasswordUser), "Secr3t");
  auto view = run(get_config(ctx));
  EXPECT_EQ(view->username, "other");
  EXPECT_EQ(view->password, "");
  EXPECT_TRUE(view->password_saved);
}

TEST_F(SettingsCommandsTest, SaveConfigCredentialFailureChangesNothing) {
  store.fail_on(core::credential_entry(core::kUsernameUser).value(),
                keyring::Error::no_access("locked"));
  auto r = run(save_config(ctx, full_payload()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Failed to save credentials: config error: Failed to save username to keyring: "
            "Couldn't access platform secure storage: locked");
  EXPECT_EQ(settings(), core::Morvalen2Config{});
  EXPECT_FALSE(fs::exists(config_file()));
  EXPECT_EQ(hotkeys_updates(), 0u);
}

TEST_F(SettingsCommandsTest, SaveConfigFileFailureKeepsTheOldSettings) {
  break_settings_folder();
  auto r = run(save_config(ctx, full_payload()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to save config: Failed to create config dir: ", 0), 0u)
      << r.error();
  EXPECT_EQ(settings(), core::Morvalen2Config{});
  EXPECT_EQ(secret(core::kCredentialService, core::kUsernameUser), "trader");
  EXPECT_EQ(hotkeys_updates(), 0u);
}

TEST_F(SettingsCommandsTest, SaveConfigSwitchesTheDebugLogFileAndKeepsItsSwitch) {
  const bool was_on = core::debug_log_enabled();
  ConfigPayload p = full_payload();
  p.debug_log_file = (root / "logs" / "debug.log").string();
  ASSERT_TRUE(run(save_config(ctx, p)));
  EXPECT_EQ(core::debug_log_state(), root / "logs" / "debug.log");
  EXPECT_EQ(core::debug_log_enabled(), was_on);
  EXPECT_EQ(settings().debug.log_file, p.debug_log_file);

  p.debug_log_file = "";
  ASSERT_TRUE(run(save_config(ctx, p)));
  EXPECT_EQ(settings().debug.log_file, (root / "logs" / "debug.log").string());
}

TEST_F(SettingsCommandsTest, TextThatIsNotUtf8IsRefusedBeforeAnythingChanges) {
  ConfigPayload p = full_payload();
  p.base_url = "https://\xFF";
  auto r = run(save_config(ctx, p));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid setting: `base_url` is not valid UTF-8");
  EXPECT_EQ(store.size(), 0u);

  auto h = run(save_hotkeys(ctx, {{"F1", "bu\xC3", std::nullopt, std::nullopt}}));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "Invalid setting: `action` is not valid UTF-8");

  auto t = run(save_theme(ctx, "\xC0\x80"));
  ASSERT_FALSE(t);
  auto l2 = run(save_l2_settings(ctx, l2_args("key\xFE")));
  ASSERT_FALSE(l2);
  EXPECT_EQ(l2.error(), "Invalid setting: `apiKey` is not valid UTF-8");

  EXPECT_EQ(settings(), core::Morvalen2Config{});
  EXPECT_FALSE(fs::exists(config_file()));
  EXPECT_EQ(hotkeys_updates(), 0u);
  EXPECT_EQ(store.size(), 0u);
}

// ---- save_hotkeys -----------------------------------------------------------------------

TEST_F(SettingsCommandsTest, SaveHotkeysReplacesTheListAndWritesIt) {
  std::vector<core::HotkeyBinding> keys = {{"F2", "sell", std::nullopt, 0.05},
                                           {"F1", "buy", 100.0, std::nullopt}};
  ASSERT_TRUE(run(save_hotkeys(ctx, keys)));
  core::Morvalen2Config expected;
  expected.hotkeys = keys;
  EXPECT_EQ(settings(), expected);
  expect_file_holds(expected);
  EXPECT_EQ(hotkeys_updates(), 1u);

  ASSERT_TRUE(run(save_hotkeys(ctx, {})));
  expected.hotkeys.clear();
  expect_file_holds(expected);
  EXPECT_EQ(hotkeys_updates(), 2u);
}

TEST_F(SettingsCommandsTest, SaveHotkeysFileFailureKeepsTheNewListInMemory) {
  break_settings_folder();
  std::vector<core::HotkeyBinding> keys = {{"F5", "cancel_all", std::nullopt, std::nullopt}};
  auto r = run(save_hotkeys(ctx, keys));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to create config dir: ", 0), 0u) << r.error();
  EXPECT_EQ(settings().hotkeys, keys);
  EXPECT_EQ(hotkeys_updates(), 0u);
}

// ---- ui, theme, orders ------------------------------------------------------------------

TEST_F(SettingsCommandsTest, UiSettingsPreferTheUiTheme) {
  EXPECT_EQ(core::record_to_json_text(*run(get_ui_settings(ctx))),
            R"({"splash_timeout_secs":60,"theme":null,"auto_connect_broker":false})");

  core::Morvalen2Config config;
  config.theme = "top";
  make_state(config);
  EXPECT_EQ(run(get_ui_settings(ctx))->theme, "top");

  config.ui.theme = "ui";
  config.ui.splash_timeout_secs = 5;
  config.ui.auto_connect_broker = true;
  make_state(config);
  ASSERT_TRUE(run(save_theme(ctx, "other")));
  EXPECT_EQ(core::record_to_json_text(*run(get_ui_settings(ctx))),
            R"({"splash_timeout_secs":5,"theme":"ui","auto_connect_broker":true})");
  EXPECT_EQ(settings().theme, "other");
}

TEST_F(SettingsCommandsTest, SaveThemeTable) {
  struct Case {
    std::string given;
    std::optional<std::string> stored;
  };
  for (const Case& c : std::vector<Case>{{"dark", "dark"},
                                         {"", std::nullopt},
                                         {"default", std::nullopt},
                                         {"Default", "Default"}}) {
    ASSERT_TRUE(run(save_theme(ctx, c.given)));
    core::Morvalen2Config expected;
    expected.theme = c.stored;
    EXPECT_EQ(settings(), expected) << c.given;
    expect_file_holds(expected);
    if (!c.stored) {
      EXPECT_EQ(slurp(config_file()).find("\ntheme"), std::string::npos);
    }
  }
  EXPECT_EQ(emitter->emissions().size(), 0u);
}

TEST_F(SettingsCommandsTest, SaveThemeFileFailureKeepsTheThemeInMemory) {
  break_settings_folder();
  auto r = run(save_theme(ctx, "dark"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to save config: Failed to create config dir: ", 0), 0u);
  EXPECT_EQ(settings().theme, "dark");
}

TEST_F(SettingsCommandsTest, OrderSettingsRoundTrip) {
  EXPECT_EQ(core::record_to_json_text(*run(get_order_settings(ctx))),
            R"({"default_order_type":"limit","default_quantity":1.0,"default_tif":"DAY",)"
            R"("default_price_offset":0.0,"close_order_type":"limit","close_price_offset":0.0})");

  auto payload = read_order_settings_payload(nlohmann::json::parse(
      R"({"default_order_type":"market","default_quantity":5,"default_tif":"GTC",)"
      R"("default_price_offset":-0.25,"close_order_type":"market","close_price_offset":0.1,)"
      R"("extra":1})"));
  ASSERT_TRUE(payload) << payload.error();
  ASSERT_TRUE(run(save_order_settings(ctx, *payload)));
  core::Morvalen2Config expected;
  expected.orders = {"market", 5.0, "GTC", -0.25, "market", 0.1};
  EXPECT_EQ(settings(), expected);
  expect_file_holds(expected);
  EXPECT_EQ(
      core::record_to_json_text(*run(get_order_settings(ctx))),
      R"({"default_order_type":"market","default_quantity":5.0,"default_tif":"GTC",)"
      R"("default_price_offset":-0.25,"close_order_type":"market","close_price_offset":0.1})");
  EXPECT_TRUE(emitter->emissions().empty());
}

TEST_F(SettingsCommandsTest, OrderSettingsFileFailureAnswersTheSaveText) {
  break_settings_folder();
  OrderSettingsPayload p{"market", 2.0, "DAY", 0.0, "limit", 0.0};
  auto r = run(save_order_settings(ctx, p));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to create config dir: ", 0), 0u) << r.error();
  EXPECT_EQ(settings().orders.default_order_type, "market");
}

// ---- market-data settings ---------------------------------------------------------------

TEST_F(SettingsCommandsTest, GetL2SettingsNeverShowsTheKey) {
  EXPECT_EQ(
      core::record_to_json_text(*run(get_l2_settings(ctx))),
      R"({"remote":"wss://depth-service.invalid/api/ws/l2","api_key":"",)"
      R"("api_key_saved":false,"protocol":"quic","quic_url":"quic://depth-service.invalid:4433",)"
      R"("tunnel_quic_url":"quic://depth-service.invalid:4433","tunnel_ibkr_host":"",)"
      R"("broker_tunnel":false,"luld_enabled":false,"depth":10,"market_data_source":"ibkr"})");
  put_secret(core::kSiblingApiKeyService, core::kApiKeyUser, "sibling-key");
  auto p = run(get_l2_settings(ctx));
  EXPECT_EQ(p->api_key, "");
  EXPECT_TRUE(p->api_key_saved);
}

TEST_F(SettingsCommandsTest, SaveL2SettingsStoresTheKeyAndTheSection) {
  core::Morvalen2Config before;
  before.l2.depth = 17;
  before.theme = "t";
  make_state(before);
  ASSERT_TRUE(run(save_l2_settings(ctx, l2_args("k-123"))));

  core::Morvalen2Config expected = before;
  expected.l2 = {17,
                 "ws",
                 "wss://depth.example/ws",
                 "quic://depth.example:4433",
                 true,
                 "quic://tunnel.example:4433",
                 "10.0.0.5",
                 true,
                 "broker"};
  EXPECT_EQ(settings(), expected);
  expect_file_holds(expected);
  EXPECT_EQ(secret(core::kApiKeyService, core::kApiKeyUser), "k-123");
  EXPECT_EQ(slurp(config_file()).find("k-123"), std::string::npos);

  // An empty key keeps the stored one.
  ASSERT_TRUE(run(save_l2_settings(ctx, l2_args(""))));
  EXPECT_EQ(secret(core::kApiKeyService, core::kApiKeyUser), "k-123");
  EXPECT_TRUE(run(get_l2_settings(ctx))->api_key_saved);
  EXPECT_TRUE(reconnects.empty());
  EXPECT_TRUE(emitter->emissions().empty());
}

TEST_F(SettingsCommandsTest, SaveL2SettingsGoesOnWhenTheStoreFails) {
  store.fail_on(std::nullopt, keyring::Error::no_access("locked"));
  ASSERT_TRUE(run(save_l2_settings(ctx, l2_args("k"))));
  EXPECT_EQ(settings().l2.protocol, "ws");
  store.clear_failures();
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(SettingsCommandsTest, SaveL2SettingsRestartsOnlyALiveSession) {
  struct Case {
    std::optional<std::string> symbol;
    bool live;
    bool restarts;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, true, false}, {"AAPL", false, false}, {"AAPL", true, true}}) {
    reconnects.clear();
    *state->l2_symbol.blocking_lock() = c.symbol;
    *state->l2_stream_live.blocking_lock() = c.live;
    ASSERT_TRUE(run(save_l2_settings(ctx, l2_args(""))));
    EXPECT_EQ(reconnects,
              c.restarts ? std::vector<std::string>{"AAPL"} : std::vector<std::string>{});
  }
}

TEST_F(SettingsCommandsTest, SaveL2SettingsAnswersAFailedRestartAfterSaving) {
  *state->l2_symbol.blocking_lock() = "MSFT";
  *state->l2_stream_live.blocking_lock() = true;
  reconnect_result = err("API key is required for quic-tunnel mode");
  auto r = run(save_l2_settings(ctx, l2_args("k")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "API key is required for quic-tunnel mode");
  EXPECT_EQ(run(get_l2_settings(ctx))->protocol, "ws");
  EXPECT_EQ(core::parse_settings(slurp(config_file()))->l2.protocol, "ws");
}

TEST_F(SettingsCommandsTest, SaveL2SettingsFileFailureSkipsTheRestart) {
  *state->l2_symbol.blocking_lock() = "MSFT";
  *state->l2_stream_live.blocking_lock() = true;
  break_settings_folder();
  auto r = run(save_l2_settings(ctx, l2_args("k")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to create config dir: ", 0), 0u) << r.error();
  EXPECT_TRUE(reconnects.empty());
  EXPECT_EQ(settings().l2.protocol, "ws");
  EXPECT_EQ(secret(core::kApiKeyService, core::kApiKeyUser), "k");
}

// ---- concurrency ------------------------------------------------------------------------

TEST_F(SettingsCommandsTest, RacingSavesLeaveOneWholeRecord) {
  for (int round = 0; round < 20; ++round) {
    std::vector<core::HotkeyBinding> a(30, {"A", "buy", 1.0, std::nullopt});
    std::vector<core::HotkeyBinding> b(3, {"B", "sell", std::nullopt, 2.0});
    auto ha = rt::spawn(runtime, save_hotkeys(ctx, a));
    auto hb = rt::spawn(runtime, save_hotkeys(ctx, b));
    ASSERT_TRUE(ha.wait().value());
    ASSERT_TRUE(hb.wait().value());
    auto file = core::parse_settings(slurp(config_file()));
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(file->hotkeys == a || file->hotkeys == b);
    EXPECT_EQ(file->hotkeys, settings().hotkeys);
  }
}

}  // namespace
}  // namespace morvalen::app::settings
