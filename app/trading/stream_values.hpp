#pragma once
// Pure pieces of the trading lifecycle: the order-history window of "today" in New York, the
// time text of a broker trade print, the running VWAP sums and the ladder of a broker depth
// event.

#include <chrono>
#include <cstdint>
#include <string>

#include "app/market_data/depth_fold.hpp"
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

// The ladder as the broker sent it: every level in its order, best prices from the first
// levels, the spread when both exist (negative for a crossed book); no update count.
market_data::DepthFold broker_ladder(const core::broker_event::Depth& depth);

}  // namespace morvalen::app::trading
