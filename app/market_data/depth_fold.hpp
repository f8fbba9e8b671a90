#pragma once
// The ladder one emission shows: a book folded into price levels at a depth, with the best
// prices and spread over the raw rows. Pure, so the cadence around it can be tested apart.

#include <cstdint>
#include <optional>
#include <vector>

#include "brellix/book/aggregated_level.hpp"
#include "brellix/book/order_book.hpp"

namespace morvalen::app::market_data {

struct DepthFold {
  std::vector<brellix::AggregatedLevel> bids;  // highest first, at most depth levels
  // Lowest first, at most depth levels; levels at or below the best bid are left out so a
  // crossed or locked level never reaches the ladder.
  std::vector<brellix::AggregatedLevel> asks;
  std::optional<double> best_bid;  // over the raw rows
  std::optional<double> best_ask;  // over the raw rows
  std::optional<double> spread;    // best ask minus best bid, only when both are present
  std::uint64_t update_count = 0;
};

DepthFold fold_depth(const brellix::OrderBook& book, std::uint64_t depth);

}  // namespace morvalen::app::market_data
