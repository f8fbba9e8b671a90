#pragma once
// The payloads of the page events of the trading and market-data side, and their JSON
// writers. Keys are the snake_case field names in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brellix/book/aggregated_level.hpp"
#include "core/state/app_state.hpp"
#include "platform/json/json_writer.hpp"

namespace morvalen::app {

// "state-update": the whole trading state.
struct TradingStatePayload {
  core::AppState state;
};

// "connection-status": the broker link as the page shows it.
struct BrokerConnectionPayload {
  bool connected = false;
  std::optional<std::string> account;
  std::string status;
};

// "l2-connection-status": the market-data session.
struct L2ConnectionStatusPayload {
  bool connected = false;
  std::optional<std::string> symbol;
  std::optional<std::string> protocol;
  std::optional<std::string> level;  // "l1" or "l2"; the key is left out when absent
};

// "luld-connection-status".
struct LuldConnectionStatusPayload {
  bool connected = false;
};

// "depth-update": one snapshot of the aggregated book and its figures.
struct DepthUpdatePayload {
  std::vector<brellix::AggregatedLevel> bids;
  std::vector<brellix::AggregatedLevel> asks;
  std::optional<double> spread;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::uint64_t update_count = 0;
  double pressure = 0.0;
  std::optional<double> pressure_z;
  double cum100 = 0.0;
  double cum20 = 0.0;
  double cum5 = 0.0;
  std::uint32_t upticks = 0;
  std::uint32_t downticks = 0;
  double total_volume = 0.0;
  double vwap = 0.0;
  std::string symbol;  // whose book it is, so the page never takes another symbol's ladder
};

// One trade print ("trade-update", and the elements of "trades-batch").
struct TradeUpdatePayload {
  std::string time;
  double price = 0.0;
  double size = 0.0;
  std::string exchange;
};

// Building blocks, shared with other payload writers: the "connected" key with its flag, and
// a JSON array of levels.
void serialize_connected_field(json::JsonWriter& w, bool connected);
void serialize_aggregated_levels(json::JsonWriter& w,
                                 const std::vector<brellix::AggregatedLevel>& levels);

// Compact JSON text of each payload; none can fail.
std::string serialize_trading_state_payload(const TradingStatePayload& payload);
std::string serialize_broker_connection(const BrokerConnectionPayload& payload);
std::string serialize_l2_connection_status(const L2ConnectionStatusPayload& payload);
std::string serialize_luld_connection_status(const LuldConnectionStatusPayload& payload);
std::string serialize_depth_update_payload(const DepthUpdatePayload& payload);
std::string serialize_trade_update(const TradeUpdatePayload& payload);
std::string serialize_trades_batch(const std::vector<TradeUpdatePayload>& prints);

}  // namespace morvalen::app
