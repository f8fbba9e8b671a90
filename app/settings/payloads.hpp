#pragma once
// The records the settings commands exchange with the page, with their readers (from the page's
// argument values). Each answer record declares its fields once, in the order the page
// receives its keys; core::record_to_json_text writes it.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/records/record.hpp"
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

// What get_config answers: the stored password never leaves the back end (the password field
// stays empty), only whether one is stored.
struct ConfigView : ConfigPayload {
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

}  // namespace morvalen::app::settings

namespace morvalen::core {

template <>
struct RecordInfo<app::settings::ConfigPayload> {
  using P = app::settings::ConfigPayload;
  static constexpr std::string_view name = "ConfigPayload";
  static constexpr auto fields = std::make_tuple(
      field<TextKind, &P::broker_type>("broker_type", "broker_type"),
      field<TextKind, &P::base_url>("base_url", "base_url", Missing::Required),
      field<TextKind, &P::username>("username", "username", Missing::Required),
      field<TextKind, &P::password>("password", "password", Missing::Required),
      field<TextKind, &P::gateway_address>("gateway_address", "gateway_address"),
      field<OptInteger32, &P::client_id>("client_id", "client_id"),
      field<TextKind, &P::account_id>("account_id", "account_id", Missing::Required),
      field<FlagKind, &P::allow_live>("allow_live", "allow_live", Missing::Required),
      field<OptText, &P::theme>("theme", "theme"),
      field<FlagKind, &P::auto_connect_broker>("auto_connect_broker", "auto_connect_broker"),
      field<FlagKind, &P::auto_reconnect>("auto_reconnect", "auto_reconnect"),
      field<TextKind, &P::debug_log_file>("debug_log_file", "debug_log_file"));
};

// The payload's keys with "password_saved" after the password.
template <>
struct RecordInfo<app::settings::ConfigView> {
  using P = app::settings::ConfigPayload;
  using V = app::settings::ConfigView;
  static constexpr std::string_view name = "ConfigView";
  static constexpr auto fields = std::make_tuple(
      field<TextKind, &P::broker_type>("broker_type", "broker_type"),
      field<TextKind, &P::base_url>("base_url", "base_url"),
      field<TextKind, &P::username>("username", "username"),
      field<TextKind, &P::password>("password", "password"),
      field<FlagKind, &V::password_saved>("password_saved", "password_saved"),
      field<TextKind, &P::gateway_address>("gateway_address", "gateway_address"),
      field<OptInteger32, &P::client_id>("client_id", "client_id"),
      field<TextKind, &P::account_id>("account_id", "account_id"),
      field<FlagKind, &P::allow_live>("allow_live", "allow_live"),
      field<OptText, &P::theme>("theme", "theme"),
      field<FlagKind, &P::auto_connect_broker>("auto_connect_broker", "auto_connect_broker"),
      field<FlagKind, &P::auto_reconnect>("auto_reconnect", "auto_reconnect"),
      field<TextKind, &P::debug_log_file>("debug_log_file", "debug_log_file"));
};

template <>
struct RecordInfo<app::settings::L2SettingsPayload> {
  using P = app::settings::L2SettingsPayload;
  static constexpr std::string_view name = "L2SettingsPayload";
  static constexpr auto fields = std::make_tuple(
      field<TextKind, &P::remote>("remote", "remote"),
      field<TextKind, &P::api_key>("api_key", "api_key"),
      field<FlagKind, &P::api_key_saved>("api_key_saved", "api_key_saved"),
      field<TextKind, &P::protocol>("protocol", "protocol"),
      field<TextKind, &P::quic_url>("quic_url", "quic_url"),
      field<TextKind, &P::tunnel_quic_url>("tunnel_quic_url", "tunnel_quic_url"),
      field<TextKind, &P::tunnel_ibkr_host>("tunnel_ibkr_host", "tunnel_ibkr_host"),
      field<FlagKind, &P::broker_tunnel>("broker_tunnel", "broker_tunnel"),
      field<FlagKind, &P::luld_enabled>("luld_enabled", "luld_enabled"),
      field<UnsignedKind, &P::depth>("depth", "depth"),
      field<TextKind, &P::market_data_source>("market_data_source", "market_data_source"));
};

template <>
struct RecordInfo<app::settings::UiSettingsPayload> {
  using P = app::settings::UiSettingsPayload;
  static constexpr std::string_view name = "UiSettingsPayload";
  static constexpr auto fields = std::make_tuple(
      field<UnsignedKind, &P::splash_timeout_secs>("splash_timeout_secs", "splash_timeout_secs"),
      field<OptText, &P::theme>("theme", "theme"),
      field<FlagKind, &P::auto_connect_broker>("auto_connect_broker", "auto_connect_broker"));
};

template <>
struct RecordInfo<app::settings::OrderSettingsPayload> {
  using P = app::settings::OrderSettingsPayload;
  static constexpr std::string_view name = "OrderSettingsPayload";
  static constexpr auto fields = std::make_tuple(
      field<TextKind, &P::default_order_type>("default_order_type", "default_order_type",
                                              Missing::Required),
      field<NumberKind, &P::default_quantity>("default_quantity", "default_quantity",
                                              Missing::Required),
      field<TextKind, &P::default_tif>("default_tif", "default_tif", Missing::Required),
      field<NumberKind, &P::default_price_offset>("default_price_offset", "default_price_offset",
                                                  Missing::Required),
      field<TextKind, &P::close_order_type>("close_order_type", "close_order_type",
                                            Missing::Required),
      field<NumberKind, &P::close_price_offset>("close_price_offset", "close_price_offset",
                                                Missing::Required));
};

}  // namespace morvalen::core
