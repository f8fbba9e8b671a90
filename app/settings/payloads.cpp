#include "app/settings/payloads.hpp"

#include <tuple>

#include "core/json/json_writer.hpp"
#include "core/json/record.hpp"

namespace morvalen::core {

using app::settings::ConfigPayload;
using app::settings::OrderSettingsPayload;

template <>
struct RecordInfo<ConfigPayload> {
  static constexpr std::string_view name = "ConfigPayload";
  static constexpr auto fields = std::make_tuple(
      field<TextKind, &ConfigPayload::broker_type>("broker_type", "broker_type"),
      field<TextKind, &ConfigPayload::base_url>("base_url", "base_url", Missing::Required),
      field<TextKind, &ConfigPayload::username>("username", "username", Missing::Required),
      field<TextKind, &ConfigPayload::password>("password", "password", Missing::Required),
      field<TextKind, &ConfigPayload::gateway_address>("gateway_address", "gateway_address"),
      field<OptInteger32, &ConfigPayload::client_id>("client_id", "client_id"),
      field<TextKind, &ConfigPayload::account_id>("account_id", "account_id", Missing::Required),
      field<FlagKind, &ConfigPayload::allow_live>("allow_live", "allow_live", Missing::Required),
      field<OptText, &ConfigPayload::theme>("theme", "theme"),
      field<FlagKind, &ConfigPayload::auto_connect_broker>("auto_connect_broker",
                                                           "auto_connect_broker"),
      field<FlagKind, &ConfigPayload::auto_reconnect>("auto_reconnect", "auto_reconnect"),
      field<TextKind, &ConfigPayload::debug_log_file>("debug_log_file", "debug_log_file"));
};

template <>
struct RecordInfo<OrderSettingsPayload> {
  static constexpr std::string_view name = "OrderSettingsPayload";
  static constexpr auto fields =
      std::make_tuple(field<TextKind, &OrderSettingsPayload::default_order_type>(
                          "default_order_type", "default_order_type", Missing::Required),
                      field<NumberKind, &OrderSettingsPayload::default_quantity>(
                          "default_quantity", "default_quantity", Missing::Required),
                      field<TextKind, &OrderSettingsPayload::default_tif>(
                          "default_tif", "default_tif", Missing::Required),
                      field<NumberKind, &OrderSettingsPayload::default_price_offset>(
                          "default_price_offset", "default_price_offset", Missing::Required),
                      field<TextKind, &OrderSettingsPayload::close_order_type>(
                          "close_order_type", "close_order_type", Missing::Required),
                      field<NumberKind, &OrderSettingsPayload::close_price_offset>(
                          "close_price_offset", "close_price_offset", Missing::Required));
};

}  // namespace morvalen::core

namespace morvalen::app::settings {

Result<ConfigPayload, std::string> read_config_payload(const nlohmann::json& value) {
  return core::read_record<ConfigPayload>(value);
}

Result<OrderSettingsPayload, std::string> read_order_settings_payload(const nlohmann::json& value) {
  return core::read_record<OrderSettingsPayload>(value);
}

std::string to_json_text(const ConfigView& view) {
  const ConfigPayload& c = view.config;
  std::string out;
  core::JsonWriter w(out);
  w.begin_object();
  w.key("broker_type");
  w.string(c.broker_type);
  w.key("base_url");
  w.string(c.base_url);
  w.key("username");
  w.string(c.username);
  w.key("password");
  w.string(c.password);
  w.key("password_saved");
  w.boolean(view.password_saved);
  w.key("gateway_address");
  w.string(c.gateway_address);
  w.key("client_id");
  if (c.client_id)
    w.integer(*c.client_id);
  else
    w.null();
  w.key("account_id");
  w.string(c.account_id);
  w.key("allow_live");
  w.boolean(c.allow_live);
  w.key("theme");
  w.string_or_null(c.theme);
  w.key("auto_connect_broker");
  w.boolean(c.auto_connect_broker);
  w.key("auto_reconnect");
  w.boolean(c.auto_reconnect);
  w.key("debug_log_file");
  w.string(c.debug_log_file);
  w.end_object();
  return out;
}

std::string to_json_text(const L2SettingsPayload& p) {
  std::string out;
  core::JsonWriter w(out);
  w.begin_object();
  w.key("remote");
  w.string(p.remote);
  w.key("api_key");
  w.string(p.api_key);
  w.key("api_key_saved");
  w.boolean(p.api_key_saved);
  w.key("protocol");
  w.string(p.protocol);
  w.key("quic_url");
  w.string(p.quic_url);
  w.key("tunnel_quic_url");
  w.string(p.tunnel_quic_url);
  w.key("tunnel_ibkr_host");
  w.string(p.tunnel_ibkr_host);
  w.key("broker_tunnel");
  w.boolean(p.broker_tunnel);
  w.key("luld_enabled");
  w.boolean(p.luld_enabled);
  w.key("depth");
  w.unsigned_integer(p.depth);
  w.key("market_data_source");
  w.string(p.market_data_source);
  w.end_object();
  return out;
}

std::string to_json_text(const UiSettingsPayload& p) {
  std::string out;
  core::JsonWriter w(out);
  w.begin_object();
  w.key("splash_timeout_secs");
  w.unsigned_integer(p.splash_timeout_secs);
  w.key("theme");
  w.string_or_null(p.theme);
  w.key("auto_connect_broker");
  w.boolean(p.auto_connect_broker);
  w.end_object();
  return out;
}

std::string to_json_text(const OrderSettingsPayload& p) {
  return core::record_to_json_text(p);
}

}  // namespace morvalen::app::settings
