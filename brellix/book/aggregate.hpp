#pragma once
// Folding one book side into price levels on a grid of one ten-thousandth.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "brellix/book/aggregated_level.hpp"
#include "brellix/book/position_map.hpp"

namespace brellix {

// price x 10000 rounded half away from zero, saturated to the 64-bit range; NaN gives 0.
std::int64_t level_key(double price);

// Levels best first (highest price when `descending`, for bids; lowest otherwise), at most
// `max_levels` of them. Each level's exchanges are largest first; equal sizes keep position
// order, so the result never depends on how the side stores its rows.
std::vector<AggregatedLevel> aggregate_levels(const PositionMap& side, std::size_t max_levels,
                                              bool descending);

}  // namespace brellix
