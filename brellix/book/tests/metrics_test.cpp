#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "brellix/book/metrics.hpp"

namespace brellix {
namespace {

std::vector<AggregatedLevel> levels(std::initializer_list<std::int64_t> totals) {
  std::vector<AggregatedLevel> out;
  double price = 10.0;
  for (std::int64_t t : totals)
    out.push_back({price -= 0.01, t, {{"X", t}}});
  return out;
}

const double kInf = std::numeric_limits<double>::infinity();

struct Step {
  std::vector<AggregatedLevel> bids, asks;
  std::optional<double> best_bid;
  double pressure;
  std::optional<double> z;
  double cum100, cum20, cum5;
  int up, down;
};

void expect_reading(const PressureReading& r, const Step& s, int k) {
  EXPECT_DOUBLE_EQ(r.pressure, s.pressure) << "step " << k;
  ASSERT_EQ(r.pressure_z.has_value(), s.z.has_value()) << "step " << k;
  if (s.z) {
    EXPECT_DOUBLE_EQ(*r.pressure_z, *s.z) << "step " << k;
  }
  EXPECT_DOUBLE_EQ(r.cum100, s.cum100) << "step " << k;
  EXPECT_DOUBLE_EQ(r.cum20, s.cum20) << "step " << k;
  EXPECT_DOUBLE_EQ(r.cum5, s.cum5) << "step " << k;
  EXPECT_EQ(r.upticks, s.up) << "step " << k;
  EXPECT_EQ(r.downticks, s.down) << "step " << k;
}

// Best bids right at and just past the 1e-5 tolerance, each compared with the one before.
const double kB0 = 10.0;
const double kB1 = kB0 + 1e-5;                         // exactly at the tolerance: no tick
const double kB2 = std::nextafter(kB1 + 1e-5, kInf);   // just above it: up
const double kB3 = kB2 - 1e-5;                         // exactly at it, downwards: no tick
const double kB4 = std::nextafter(kB3 - 1e-5, -kInf);  // just below it: down

TEST(BookMetrics, SequenceFromAReset) {
  const std::vector<Step> steps{
      // Empty sides: ratio 1, recorded; imbalance windows do not move.
      {{}, {}, std::nullopt, 1.0, std::nullopt, 0.0, 0.0, 0.0, 0, 0},
      // 300 against 100; the first best bid records no tick.
      {levels({300}), levels({100}), kB0, 3.0, std::nullopt, 0.5, 0.5, 0.5, 0, 0},
      {levels({200, 100}), levels({100}), kB1, 3.0, std::nullopt, 1.0, 1.0, 1.0, 0, 0},
      // Asks totalling 0: ratio 1.0, imbalance +1.
      {levels({500}), levels({0}), kB2, 1.0, std::nullopt, 2.0, 2.0, 2.0, 1, 0},
      // Fifth ratio: the z-score appears. No best bid: the last one stays.
      {levels({100}), levels({300}), std::nullopt, 1.0 / 3.0, -1.1952286093343936, 1.5, 1.5, 1.5, 1,
       0},
      {{}, {}, kB3, 1.0, -0.52999894000318, 1.5, 1.5, 1.5, 1, 0},
      {levels({300}), levels({100}), kB4, 3.0, 1.1315047637120357, 2.0, 2.0, 2.0, 1, 1},
      // Sixth imbalance: the first one leaves the 5-window.
      {levels({300}), levels({100}), kB4, 3.0, 0.9827076298239907, 2.5, 2.5, 2.0, 1, 1},
      {levels({40, 10}), levels({50}), kB4, 1.0, -0.75548310171779, 2.5, 2.5, 1.5, 1, 1},
  };
  BookMetrics m = new_book_metrics();
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    expect_reading(update_book_metrics(m, s.bids, s.asks, s.best_bid), s, static_cast<int>(k));
  }

  // A reset forgets everything, the last best bid included.
  reset_book_metrics(m);
  EXPECT_FALSE(m.last_best_bid.has_value());
  EXPECT_EQ(m.ratio_history.size(), 0u);
  expect_reading(update_book_metrics(m, levels({300}), levels({100}), 20.0),
                 {{}, {}, {}, 3.0, std::nullopt, 0.5, 0.5, 0.5, 0, 0}, 100);
  expect_reading(update_book_metrics(m, levels({300}), levels({100}), 30.0),
                 {{}, {}, {}, 3.0, std::nullopt, 1.0, 1.0, 1.0, 1, 0}, 101);
}

TEST(BookMetrics, CumulativeWindowsKeepTheirLengths) {
  BookMetrics m = new_book_metrics();
  PressureReading r;
  for (int k = 0; k < 5; ++k)
    r = update_book_metrics(m, levels({300}), levels({100}), {});
  EXPECT_NEAR(r.cum5, 2.5, 1e-12);
  r = update_book_metrics(m, levels({300}), levels({100}), {});
  EXPECT_NEAR(r.cum5, 2.5, 1e-12);
  EXPECT_NEAR(r.cum20, 3.0, 1e-12);
  for (int k = 0; k < 200; ++k)
    r = update_book_metrics(m, levels({300}), levels({100}), {});
  EXPECT_NEAR(r.cum20, 10.0, 1e-9);
  EXPECT_NEAR(r.cum100, 50.0, 1e-9);
  EXPECT_EQ(m.imbalance_100.size(), 100u);
  EXPECT_EQ(m.ratio_history.size(), 20u);
}

TEST(BookMetrics, IdenticalRatiosGiveZeroZ) {
  BookMetrics m = new_book_metrics();
  for (int k = 0; k < 4; ++k) {
    EXPECT_FALSE(update_book_metrics(m, {}, {}, {}).pressure_z.has_value());
  }
  EXPECT_EQ(update_book_metrics(m, {}, {}, {}).pressure_z, 0.0);
}

TEST(BookMetrics, TickCountsCoverTheLast20Moves) {
  BookMetrics m = new_book_metrics();
  PressureReading r = update_book_metrics(m, {}, {}, 100.0);
  // 25 moves: 15 up, then 10 down; the oldest 5 ups leave the history.
  double bid = 100.0;
  for (int k = 0; k < 25; ++k) {
    bid += k < 15 ? 0.01 : -0.01;
    r = update_book_metrics(m, {}, {}, bid);
  }
  EXPECT_EQ(r.upticks + r.downticks, 20);
  EXPECT_EQ(r.upticks, 10);
  EXPECT_EQ(r.downticks, 10);
  // Steps without a move leave the counts alone.
  r = update_book_metrics(m, {}, {}, bid);
  EXPECT_EQ(r.upticks, 10);
  EXPECT_EQ(r.downticks, 10);
}

TEST(BookMetrics, WrappingTotalsDoNotTrap) {
  BookMetrics m = new_book_metrics();
  const auto big = std::numeric_limits<std::int64_t>::max();
  PressureReading r = update_book_metrics(m, levels({big, big}), levels({big}), {});
  EXPECT_TRUE(std::isfinite(r.pressure));
  EXPECT_TRUE(std::isfinite(r.cum5));
}

}  // namespace
}  // namespace brellix
