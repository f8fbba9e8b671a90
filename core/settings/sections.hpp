#pragma once
// The sections the settings records (settings.hpp) are made of. A default-constructed section
// holds every default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::core {

// The largest unsigned value the settings file can hold: TOML integers are signed 64-bit.
inline constexpr std::uint64_t kLargestStorableUnsigned = 9223372036854775807u;

enum class BrokerType { DxTrade, Ibkr };

// "dxtrade" or "ibkr".
std::string_view broker_type_name(BrokerType type);
std::optional<BrokerType> broker_type_from_name(std::string_view name);

// Which broker to talk to. `username` and `password` are read from a file (to be moved into
// the credential store) but never written.
struct BrokerConfig {
  BrokerType broker_type = BrokerType::DxTrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<std::int32_t> client_id;
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;
  bool operator==(const AccountConfig&) const = default;
};

// One hotkey; the back end keeps it as given without looking into it.
struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;
  std::optional<double> price_offset;
  bool operator==(const HotkeyBinding&) const = default;
};

// The six built-in bindings, in their order.
std::vector<HotkeyBinding> default_hotkeys();

// Host of the depth service in the built-in endpoints: a reserved name that never resolves, so
// no API key goes to a host nobody here controls until the user sets the service's address.
inline constexpr std::string_view kDepthServiceHost = "depth-service.invalid";
inline constexpr std::string_view kDefaultL2Remote = "wss://depth-service.invalid/api/ws/l2";
inline constexpr std::string_view kDefaultL2QuicUrl = "quic://depth-service.invalid:4433";

struct L2Config {
  std::uint64_t depth = 10;
  std::string protocol = "quic";
  std::string remote = std::string(kDefaultL2Remote);
  std::string quic_url = std::string(kDefaultL2QuicUrl);
  bool luld_enabled = false;
  std::string tunnel_quic_url = std::string(kDefaultL2QuicUrl);
  std::string tunnel_ibkr_host;
  bool broker_tunnel = false;
  std::string market_data_source = "ibkr";
  bool operator==(const L2Config&) const = default;
};

struct UiConfig {
  std::optional<std::string> theme;
  std::uint64_t splash_timeout_secs = 60;
  bool auto_connect_broker = false;
  bool auto_reconnect = false;
  bool operator==(const UiConfig&) const = default;
};

struct OrderConfig {
  std::string default_order_type = "limit";
  double default_quantity = 1.0;
  std::string default_tif = "DAY";
  double default_price_offset = 0.0;
  std::string close_order_type = "limit";
  double close_price_offset = 0.0;
  bool operator==(const OrderConfig&) const = default;
};

struct DebugConfig {
  std::string log_file = "./morvalen2-debug.log";
  std::uint64_t dx_keepalive_secs = 0;
  std::uint64_t dx_http_refresh_secs = 0;
  std::uint64_t dx_periodic_log_secs = 30;
  bool dx_wire_log_enabled = false;
  bool dx_reuse_http_session = true;
  bool dx_reuse_tracking_id = true;
  bool operator==(const DebugConfig&) const = default;
};

// Only in the previous generation's file; kept so that file can be read and rewritten.
struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;
  bool operator==(const TuiConfig&) const = default;
};

}  // namespace morvalen::core
