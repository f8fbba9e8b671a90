#pragma once
// BookMetrics: the book-pressure state advanced once per depth emission; PressureReading: what
// one step yields for the page (pressure ratio, its z-score, cumulative imbalances, tick counts).

#include <cstdint>
#include <optional>
#include <vector>

#include "brellix/book/aggregated_level.hpp"
#include "brellix/book/fixed_queue.hpp"

namespace brellix {

struct BookMetrics {
  std::optional<double> last_best_bid;
  FixedQueue<double, 20> ratio_history;  // oldest first, the current ratio included
  FixedQueue<double, 5> imbalance_5;
  FixedQueue<double, 20> imbalance_20;
  FixedQueue<double, 100> imbalance_100;
  double sum_5 = 0.0;
  double sum_20 = 0.0;
  double sum_100 = 0.0;
  FixedQueue<std::int8_t, 20> tick_history;  // +1 up, -1 down; the last recorded moves
};

struct PressureReading {
  double pressure = 1.0;
  std::optional<double> pressure_z;  // none while fewer than 5 ratios are known
  double cum100 = 0.0;
  double cum20 = 0.0;
  double cum5 = 0.0;
  std::int32_t upticks = 0;
  std::int32_t downticks = 0;

  friend bool operator==(const PressureReading&, const PressureReading&) = default;
};

BookMetrics new_book_metrics();
void reset_book_metrics(BookMetrics& metrics);

// One step over the folded sides as the caller shows them (only total_size is read) and the
// best bid over the raw bid rows.
PressureReading update_book_metrics(BookMetrics& metrics, const std::vector<AggregatedLevel>& bids,
                                    const std::vector<AggregatedLevel>& asks,
                                    std::optional<double> best_bid);

}  // namespace brellix
