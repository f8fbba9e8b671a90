#pragma once
// The records the settings commands exchange with the page, with their readers (from the page's
// argument values) and their JSON writers (keys in the order the page receives them).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/rt/result.hpp"

namespace morvalen::app::settings {

// The broker, account, start-up and debug-log settings with the broker credentials.
struct ConfigPayload {
  std::string broker_type = "dxtrade";  // "ibkr" selects IBKR, anything else DXtrade
  std::string base_url;
  std::string username;
  std::string password;
  std::string gateway_address;  // empty: none
  std::optional<std::int32_t> client_id;
  std::string account_id;  // empty: none
  bool allow_live = false;
  std::optional<std::string> theme;  // the top-level theme
  bool auto_connect_broker = false;
  bool auto_reconnect = false;
  std::string debug_log_file;  // empty on save: keep the current file
  bool operator==(const ConfigPayload&) const = default;
};

// What get_config answers: the stored password never leaves the back end, only whether one is
// stored.
struct ConfigView {
  ConfigPayload config;  // its password always empty
  bool password_saved = false;
};

// What get_l2_settings answers; likewise the API key stays behind.
struct L2SettingsPayload {
  std::string remote;
  std::string api_key;  // always empty
  bool api_key_saved = false;
  std::string protocol;
  std::string quic_url;
  std::string tunnel_quic_url;
  std::string tunnel_ibkr_host;
  bool broker_tunnel = false;
  bool luld_enabled = false;
  std::uint64_t depth = 0;
  std::string market_data_source;
  bool operator==(const L2SettingsPayload&) const = default;
};

// The arguments of save_l2_settings.
struct L2SettingsArgs {
  std::string remote;
  std::string api_key;  // empty: keep the stored key
  std::string protocol;
  std::string quic_url;
  std::string tunnel_quic_url;
  std::string tunnel_ibkr_host;
  bool broker_tunnel = false;
  bool luld_enabled = false;
  std::string market_data_source;
};

struct UiSettingsPayload {
  std::uint64_t splash_timeout_secs = 0;
  std::optional<std::string> theme;
  bool auto_connect_broker = false;
  bool operator==(const UiSettingsPayload&) const = default;
};

struct OrderSettingsPayload {
  std::string default_order_type;
  double default_quantity = 0.0;
  std::string default_tif;
  double default_price_offset = 0.0;
  std::string close_order_type;
  double close_price_offset = 0.0;
  bool operator==(const OrderSettingsPayload&) const = default;
};

// Readers of the page's argument values; the error names the record or the faulty key.
Result<ConfigPayload, std::string> read_config_payload(const nlohmann::json& value);
Result<OrderSettingsPayload, std::string> read_order_settings_payload(const nlohmann::json& value);

// Compact JSON text of each answer.
std::string to_json_text(const ConfigView& view);
std::string to_json_text(const L2SettingsPayload& payload);
std::string to_json_text(const UiSettingsPayload& payload);
std::string to_json_text(const OrderSettingsPayload& payload);

}  // namespace morvalen::app::settings
