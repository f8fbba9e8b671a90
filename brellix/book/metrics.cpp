/*
 * Turns the two folded book sides into one pressure reading, with rolling state kept in
 * BookMetrics between calls. Level totals give a bid/ask ratio, scored against its recent history,
 * and a signed imbalance summed over three windows. Each call advances that state, so repeating
 * one with the same levels counts them twice.
 */
#include "brellix/book/metrics.hpp"

#include <cmath>

namespace brellix {
namespace {

constexpr double kTickTolerance = 1e-5;

std::int64_t wrapping_total(const std::vector<AggregatedLevel>& levels) {
  // Unsigned, so overflow wraps instead of being undefined; the total can come out negative.
  std::uint64_t total = 0;
  for (const AggregatedLevel& l : levels)
    total += static_cast<std::uint64_t>(l.total_size);
  return static_cast<std::int64_t>(total);
}

template <std::size_t N>
void advance_window(FixedQueue<double, N>& window, double& sum, double imbalance) {
  // Add on entry, subtract on exit, in that order.
  const bool leaves = window.full();
  // Read before the push, which evicts the oldest value of a full window.
  const double oldest = leaves ? window.front() : 0.0;
  window.push(imbalance);
  sum = imbalance + sum;
  if (leaves)
    sum -= oldest;
}

}  // namespace

BookMetrics new_book_metrics() {
  return BookMetrics{};
}

void reset_book_metrics(BookMetrics& metrics) {
  metrics = new_book_metrics();
}

PressureReading update_book_metrics(BookMetrics& m, const std::vector<AggregatedLevel>& bids,
                                    const std::vector<AggregatedLevel>& asks,
                                    std::optional<double> best_bid) {
  PressureReading r;
  const std::int64_t b = wrapping_total(bids);
  const std::int64_t a = wrapping_total(asks);

  r.pressure = a > 0 ? static_cast<double>(b) / static_cast<double>(a) : 1.0;
  m.ratio_history.push(r.pressure);

  const std::size_t n = m.ratio_history.size();
  if (n >= 5) {
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k)
      sum += m.ratio_history[k];
    const double mean = sum / static_cast<double>(n);
    double squares = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double d = m.ratio_history[k] - mean;
      squares += d * d;
    }
    const double stddev = std::sqrt(squares / static_cast<double>(n));
    // The history already includes the current ratio: 1, 1, 1, 1, 2 has mean 1.2 and deviation
    // 0.4, so the score is 2. A nearly flat history scores 0.
    r.pressure_z = stddev > 1e-9 ? (r.pressure - mean) / stddev : 0.0;
  }

  const auto both =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(b) + static_cast<std::uint64_t>(a));
  // Totals of 300 bid and 100 ask give 200 / 400 = 0.5; without a positive sum the windows stay as
  // they were.
  if (both > 0) {
    const auto diff =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a));
    const double imbalance = static_cast<double>(diff) / static_cast<double>(both);
    advance_window(m.imbalance_5, m.sum_5, imbalance);
    advance_window(m.imbalance_20, m.sum_20, imbalance);
    advance_window(m.imbalance_100, m.sum_100, imbalance);
  }

  if (best_bid) {
    if (m.last_best_bid) {
      const double last = *m.last_best_bid;
      if (*best_bid > last + kTickTolerance) {
        m.tick_history.push(1);
      } else if (last - kTickTolerance > *best_bid) {
        m.tick_history.push(-1);
      }
    }
    // Stored even after a move within the tolerance, so tiny steps never add up to a tick.
    m.last_best_bid = best_bid;
  }

  for (std::size_t k = 0; k < m.tick_history.size(); ++k) {
    if (m.tick_history[k] > 0)
      ++r.upticks;
    if (m.tick_history[k] < 0)
      ++r.downticks;
  }
  r.cum100 = m.sum_100;
  r.cum20 = m.sum_20;
  r.cum5 = m.sum_5;
  return r;
}

}  // namespace brellix
