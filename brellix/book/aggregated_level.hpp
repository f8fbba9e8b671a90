#pragma once
// AggregatedLevel: one price level of a folded book side, as the page's ladder shows it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brellix {

struct AggregatedLevel {
  double price = 0.0;           // price of the first row of the level met in position order
  std::int64_t total_size = 0;  // sum of the rows' sizes (wrapping)
  std::vector<std::pair<std::string, std::int64_t>> exchanges;  // one per row, largest first

  friend bool operator==(const AggregatedLevel&, const AggregatedLevel&) = default;
};

}  // namespace brellix
