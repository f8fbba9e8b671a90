#include "brellix/book/aggregate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brellix {
namespace {

struct Row {
  std::int64_t key;
  std::int64_t size;
  std::uint32_t order;  // position order within the side
  const BookEntry* entry;
};

// Sorted by level, then largest size, then position order: each level's rows come out as its
// exchange list wants them.
bool row_before(const Row& a, const Row& b) {
  if (a.key != b.key)
    return a.key < b.key;
  if (a.size != b.size)
    return a.size > b.size;
  return a.order < b.order;
}

AggregatedLevel make_level(const Row* first, const Row* last) {
  AggregatedLevel level;
  level.exchanges.reserve(static_cast<std::size_t>(last - first));
  const Row* earliest = first;
  std::uint64_t total = 0;  // two's-complement wrap, never undefined
  for (const Row* r = first; r != last; ++r) {
    if (r->order < earliest->order)
      earliest = r;
    total += static_cast<std::uint64_t>(r->size);
    level.exchanges.emplace_back(r->entry->exchange, r->size);
  }
  level.price = earliest->entry->price;
  level.total_size = static_cast<std::int64_t>(total);
  return level;
}

}  // namespace

std::int64_t level_key(double price) {
  const double scaled = std::round(price * 10000.0);  // halves away from zero
  if (std::isnan(scaled))
    return 0;
  constexpr double two63 = 9223372036854775808.0;
  if (scaled >= two63)
    return std::numeric_limits<std::int64_t>::max();
  if (scaled < -two63)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

std::vector<AggregatedLevel> aggregate_levels(const PositionMap& side, std::size_t max_levels,
                                              bool descending) {
  std::vector<AggregatedLevel> levels;
  if (max_levels == 0 || side.empty())
    return levels;

  // Reused between folds on the same thread; a fold runs at most ten times a second per side.
  thread_local std::vector<Row> rows;
  rows.clear();
  rows.reserve(side.size());
  std::uint32_t order = 0;
  side.for_each([&](std::int32_t, const BookEntry& e) {
    rows.push_back({level_key(e.price), e.size, order++, &e});
  });
  std::sort(rows.begin(), rows.end(), row_before);
  levels.reserve(std::min(max_levels, rows.size()));

  // Level keys grow with price, so key order is price order; walk it from the best end.
  const Row* begin = rows.data();
  const Row* end = rows.data() + rows.size();
  if (descending) {
    const Row* hi = end;
    while (hi != begin && levels.size() < max_levels) {
      const Row* lo = hi - 1;
      while (lo != begin && (lo - 1)->key == lo->key)
        --lo;
      levels.push_back(make_level(lo, hi));
      hi = lo;
    }
  } else {
    const Row* lo = begin;
    while (lo != end && levels.size() < max_levels) {
      const Row* hi = lo + 1;
      while (hi != end && hi->key == lo->key)
        ++hi;
      levels.push_back(make_level(lo, hi));
      lo = hi;
    }
  }
  return levels;
}

}  // namespace brellix
