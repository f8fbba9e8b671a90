#pragma once
// Pure pieces of the trading lifecycle: the order-history window of "today" in New York, the
// time text of a broker trade print, the running VWAP sums and the depth payload of a broker
// depth event.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/payloads/payloads.hpp"
#include "brellix/book/aggregated_level.hpp"
#include "brellix/book/metrics.hpp"
#include "core/broker_event/broker_event.hpp"

namespace morvalen::app::trading {

// Milliseconds since the Unix epoch.
struct HistoryWindow {
  std::int64_t from = 0;  // 00:00 of today's date in New York
  std::int64_t to = 0;    // now
  friend bool operator==(const HistoryWindow&, const HistoryWindow&) = default;
};
HistoryWindow order_history_window(std::chrono::system_clock::time_point now);

// "HH:MM:SS.mmm" in New York time; empty when the instant is outside years 1 to 9999.
std::string trade_time_text(std::int64_t epoch_ms);

struct VwapSums {
  double notional = 0.0;
  double volume = 0.0;
  double vwap = 0.0;
};
// Adds one print; the average moves only while the summed volume is above 0.
void add_print(VwapSums& sums, double price, double size);

// The ladder as the broker sent it: every level in its order, best prices from the first levels.
struct BrokerLadder {
  std::vector<brellix::AggregatedLevel> bids;
  std::vector<brellix::AggregatedLevel> asks;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
};
BrokerLadder broker_ladder(const core::broker_event::Depth& depth);

DepthUpdatePayload broker_depth_payload(const BrokerLadder& ladder,
                                        const brellix::PressureReading& reading,
                                        double total_volume, double vwap);

}  // namespace morvalen::app::trading
