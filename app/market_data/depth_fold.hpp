#pragma once
// The ladder one emission shows: price levels per side with the best prices and the spread.
// fold_depth makes it from a book, pure, so the cadence around it can be tested apart; the
// broker's own depth comes as levels already.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brellix/book/aggregated_level.hpp"
#include "brellix/book/order_book.hpp"

namespace morvalen::app::market_data {

struct DepthFold {
  std::string symbol;  // whose book this is
  std::vector<brellix::AggregatedLevel> bids;
  std::vector<brellix::AggregatedLevel> asks;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::optional<double> spread;  // best ask minus best bid, only when both are present
  std::uint64_t update_count = 0;
};

// Bids highest first and asks lowest first, at most `depth` levels each; asks at or below the
// best bid are left out so a crossed or locked level never reaches the ladder. The best prices
// are over the raw rows.
DepthFold fold_depth(const brellix::OrderBook& book, std::uint64_t depth);

}  // namespace morvalen::app::market_data
