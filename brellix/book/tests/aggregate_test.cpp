/*
 * Checks how a price becomes an integer key and how the rows of one side fold into price levels.
 * Cases build a side from literal rows with side_of, or through book_apply_update, then compare
 * the folded levels: price, summed size and the exchange list, largest size first. The last two
 * arguments of the fold are the level limit and whether prices descend.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "brellix/book/aggregate.hpp"
#include "brellix/book/order_book.hpp"

namespace brellix {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
// Passed as the level limit where a case wants no cut.
constexpr auto kAll = std::numeric_limits<std::size_t>::max();

struct Row {
  std::int32_t position;
  std::string exchange;
  double price;
  std::int64_t size;
};

// Rows go straight into put, so a repeated position replaces the earlier row, and a size of 0
// would be stored, not treated as a removal as book_apply_update does.
PositionMap side_of(const std::vector<Row>& rows) {
  PositionMap side;
  for (const Row& r : rows)
    side.put(r.position, r.exchange, r.price, r.size);
  return side;
}

// The key is the price times 10000, rounded. What counts is the product in double arithmetic, not
// the decimal text: 12.34565 looks like a half, yet its product lies just below one and rounds
// down. NaN gives 0, and products outside the int64 range end at its limits.
TEST(LevelKey, RoundsHalvesAwayFromZeroOnTheProduct) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double price;
    std::int64_t key;
  } cases[] = {
      {10.00005, 100001},  // 100000.5
      {10.00004, 100000},
      {9.99996, 100000},
      {2.00005, 20001},    // 20000.5
      {12.34565, 123456},  // the product is 123456.49999999999
      {0.00005, 1},
      {-0.00005, -1},
      {0.0, 0},
      {-0.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {inf, kMax},
      {-inf, kMin},
      {1e300, kMax},
      {-1e300, kMin},
      {922337203685477.5, 9223372036854774784},  // largest product below 2^63
      {922337203685477.625, kMax},               // product is 2^63: saturates
      {-922337203685477.625, kMin},              // product is exactly -2^63
      {-922337203685478.0, kMin},                // below -2^63: saturates
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_key(c.price), c.key) << c.price;
  }
}

TEST(AggregateLevels, FoldExample) {
  const PositionMap bids =
      side_of({{0, "A", 10.00, 300}, {1, "B", 10.00, 500}, {2, "C", 9.99, 100}});
  // 300 + 500 = 800 at 10.00. B is listed before A because its size is larger, although its
  // position comes later.
  const std::vector<AggregatedLevel> expected{{10.00, 800, {{"B", 500}, {"A", 300}}},
                                              {9.99, 100, {{"C", 100}}}};
  EXPECT_EQ(aggregate_levels(bids, kAll, true), expected);
}

TEST(AggregateLevels, AsksAscendBidsDescend) {
  // In position order the prices are neither ascending nor descending, so a fold that kept the
  // order of the rows would fail both checks.
  const PositionMap side =
      side_of({{0, "A", 10.02, 1}, {1, "B", 10.00, 2}, {2, "C", 10.05, 3}, {3, "D", 10.01, 4}});
  std::vector<double> asc, desc;
  for (const auto& l : aggregate_levels(side, kAll, false))
    asc.push_back(l.price);
  for (const auto& l : aggregate_levels(side, kAll, true))
    desc.push_back(l.price);
  EXPECT_EQ(asc, (std::vector<double>{10.00, 10.01, 10.02, 10.05}));
  EXPECT_EQ(desc, (std::vector<double>{10.05, 10.02, 10.01, 10.00}));
}

// The limit counts levels from the best price. With a limit of 2, bids keep 3.0 and 2.0 while asks
// keep 1.0 and 2.0, so index 1 holds 2.0 either way. A limit of 0 gives nothing, and one beyond
// the last level gives them all.
TEST(AggregateLevels, LevelCut) {
  const PositionMap side = side_of({{0, "A", 1.0, 1}, {1, "B", 2.0, 2}, {2, "C", 3.0, 3}});
  EXPECT_TRUE(aggregate_levels(side, 0, true).empty());
  EXPECT_EQ(aggregate_levels(side, 2, true).size(), 2u);
  EXPECT_EQ(aggregate_levels(side, 2, true)[1].price, 2.0);
  EXPECT_EQ(aggregate_levels(side, 2, false)[1].price, 2.0);
  EXPECT_EQ(aggregate_levels(side, 1, false)[0].price, 1.0);
  EXPECT_EQ(aggregate_levels(side, 10, true).size(), 3u);
  EXPECT_TRUE(aggregate_levels(PositionMap{}, kAll, true).empty());
}

TEST(AggregateLevels, LevelsOnTheTenThousandthGrid) {
  // 10.00004 and 9.99996 share key 100000: one level priced by the first row in position order.
  EXPECT_EQ(aggregate_levels(side_of({{0, "A", 10.00004, 1}, {1, "B", 9.99996, 2}}), kAll, true),
            (std::vector<AggregatedLevel>{{10.00004, 3, {{"B", 2}, {"A", 1}}}}));
  // With A moved to position 5, B comes first and sets the price; the exchange list still goes by
  // size and does not change.
  EXPECT_EQ(aggregate_levels(side_of({{5, "A", 10.00004, 1}, {1, "B", 9.99996, 2}}), kAll, true),
            (std::vector<AggregatedLevel>{{9.99996, 3, {{"B", 2}, {"A", 1}}}}));
  // 10.00005 (key 100001) and 10.00004 (key 100000) are two levels.
  EXPECT_EQ(aggregate_levels(side_of({{0, "A", 10.00005, 1}, {1, "B", 10.00004, 2}}), kAll, true),
            (std::vector<AggregatedLevel>{{10.00005, 1, {{"A", 1}}}, {10.00004, 2, {{"B", 2}}}}));
}

TEST(AggregateLevels, SameExchangeRowsStaySeparate) {
  // Rows are not merged by exchange name: the sizes add up to 300, but the list keeps both.
  EXPECT_EQ(aggregate_levels(side_of({{0, "A", 5.0, 100}, {1, "A", 5.0, 200}}), kAll, false),
            (std::vector<AggregatedLevel>{{5.0, 300, {{"A", 200}, {"A", 100}}}}));
}

// Equal sizes keep position order, however the rows were inserted.
TEST(AggregateLevels, TiesFollowPositionOrder) {
  const std::vector<AggregatedLevel> expected{
      {7.0, 40, {{"P0", 10}, {"P3", 10}, {"P9", 10}, {"P4000", 10}}}};
  // Ascending, descending and mixed insertion. Starting with position 4000 grows the slot array to
  // 4001 at once, while starting with 0 makes 16 slots first; the result must not depend on it.
  const std::vector<std::vector<Row>> orders{
      {{0, "P0", 7.0, 10}, {3, "P3", 7.0, 10}, {9, "P9", 7.0, 10}, {4000, "P4000", 7.0, 10}},
      {{4000, "P4000", 7.0, 10}, {9, "P9", 7.0, 10}, {3, "P3", 7.0, 10}, {0, "P0", 7.0, 10}},
      {{9, "P9", 7.0, 10}, {0, "P0", 7.0, 10}, {4000, "P4000", 7.0, 10}, {3, "P3", 7.0, 10}}};
  for (const auto& rows : orders) {
    EXPECT_EQ(aggregate_levels(side_of(rows), kAll, true), expected);
  }
}

TEST(AggregateLevels, TotalsWrap) {
  const auto levels =
      aggregate_levels(side_of({{0, "A", 1.0, kMax}, {1, "B", 1.0, 1}}), kAll, true);
  ASSERT_EQ(levels.size(), 1u);
  // kMax + 1 wraps round to kMin. The exchange list is ordered by the single sizes, not the total,
  // so A with kMax stays first.
  EXPECT_EQ(levels[0].total_size, kMin);
  EXPECT_EQ(levels[0].exchanges,
            (std::vector<std::pair<std::string, std::int64_t>>{{"A", kMax}, {"B", 1}}));
}

TEST(AggregateLevels, NonFinitePricesFoldWithoutHarm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const PositionMap side = side_of({{0, "N", nan, 1},
                                    {1, "I", inf, 2},
                                    {2, "H", 1e300, 3},
                                    {3, "M", -inf, 4},
                                    {4, "A", 10.0, 5},
                                    {5, "Z", 0.00001, 6}});
  for (bool descending : {true, false}) {
    const auto levels = aggregate_levels(side, kAll, descending);
    // NaN shares key 0 with 0.00001; inf and 1e300 share the saturated top key.
    ASSERT_EQ(levels.size(), 4u);
    // 1 + 2 + 3 + 4 + 5 + 6 = 21: no row may be lost or counted twice, in either direction.
    std::int64_t total = 0;
    for (const auto& l : levels)
      total += l.total_size;
    EXPECT_EQ(total, 21);
    const auto& top = descending ? levels.front() : levels.back();
    // The infinite price at position 1 comes before 1e300 at position 2, so it prices the shared
    // level, whose size is 2 + 3 = 5.
    EXPECT_EQ(top.price, inf);
    EXPECT_EQ(top.total_size, 5);
  }
}

// The book's own sides fold the same way.
TEST(AggregateLevels, FoldsBothSidesOfABook) {
  OrderBook book = new_order_book("AAPL");
  // The initializer order is exchange, price, size, position, side, operation. Positions 0 and 1
  // are used on both sides without a clash, since each side has its own map.
  book_apply_update(book, {"A", 10.00, 300, 0, BookSide::kBid, BookOperation::kInsert});
  book_apply_update(book, {"B", 10.00, 500, 1, BookSide::kBid, BookOperation::kInsert});
  book_apply_update(book, {"C", 10.01, 200, 0, BookSide::kAsk, BookOperation::kInsert});
  book_apply_update(book, {"D", 10.02, 100, 1, BookSide::kAsk, BookOperation::kInsert});
  EXPECT_EQ(aggregate_levels(book.bids, kAll, true),
            (std::vector<AggregatedLevel>{{10.00, 800, {{"B", 500}, {"A", 300}}}}));
  EXPECT_EQ(aggregate_levels(book.asks, kAll, false),
            (std::vector<AggregatedLevel>{{10.01, 200, {{"C", 200}}}, {10.02, 100, {{"D", 100}}}}));
}

}  // namespace
}  // namespace brellix
