/*
 * Checks how fold_depth turns the raw rows of a book into the ladder: rows at one price are
 * merged, asks at or below the best bid are left out, and then each side is cut to the asked
 * depth. The best prices and the spread come from the raw rows, so neither the filter nor the cut
 * changes them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/market_data/depth_fold.hpp"
#include "brellix/book/order_book.hpp"

namespace morvalen::app::market_data {
namespace {

using brellix::BookSide;

// The position is the row's place within its side, so tests number each side from 0.
void put(brellix::OrderBook& book, BookSide side, std::int32_t position, double price,
         std::int64_t size, const char* exchange = "ARCA") {
  brellix::BookLevelUpdate u;
  u.exchange = exchange;
  u.price = price;
  u.size = size;
  u.position = position;
  u.side = side;
  brellix::book_apply_update(book, u);
}

std::vector<double> prices(const std::vector<brellix::AggregatedLevel>& levels) {
  std::vector<double> out;
  for (const auto& l : levels)
    out.push_back(l.price);
  return out;
}

// Of 15 bids from 100 down to 86 the ladder keeps 100 to 91, and of the asks 101 to 110. The
// update count stays at 30, as it counts rows put in and not rows shown.
TEST(FoldDepth, CutsBothSidesToTheDepthWhileBestPricesComeFromTheRawRows) {
  brellix::OrderBook book = brellix::new_order_book("ABC");
  for (int k = 0; k < 15; ++k) {
    put(book, BookSide::kBid, k, 100.0 - k, 10);
    put(book, BookSide::kAsk, k, 101.0 + k, 20);
  }
  const DepthFold fold = fold_depth(book, 10);
  ASSERT_EQ(fold.bids.size(), 10u);
  ASSERT_EQ(fold.asks.size(), 10u);
  EXPECT_DOUBLE_EQ(fold.bids.front().price, 100.0);
  EXPECT_DOUBLE_EQ(fold.bids.back().price, 91.0);
  EXPECT_DOUBLE_EQ(fold.asks.front().price, 101.0);
  EXPECT_DOUBLE_EQ(fold.asks.back().price, 110.0);
  EXPECT_EQ(fold.best_bid, 100.0);
  EXPECT_EQ(fold.best_ask, 101.0);
  EXPECT_EQ(fold.spread, 1.0);
  EXPECT_EQ(fold.update_count, 30u);
}

TEST(FoldDepth, CrossedAndLockedAsksNeverReachTheLadder) {
  brellix::OrderBook book = brellix::new_order_book("ABC");
  put(book, BookSide::kBid, 0, 100.0, 5);
  put(book, BookSide::kAsk, 0, 99.5, 5);   // crossed
  put(book, BookSide::kAsk, 1, 100.0, 5);  // locked
  put(book, BookSide::kAsk, 2, 100.5, 5);
  put(book, BookSide::kAsk, 3, 101.0, 5);
  const DepthFold fold = fold_depth(book, 10);
  EXPECT_EQ(prices(fold.asks), (std::vector<double>{100.5, 101.0}));
  EXPECT_EQ(fold.best_ask, 99.5);
  ASSERT_TRUE(fold.spread);
  // 99.5 - 100.0: the spread may be negative, although the ladder's own first ask is 100.5.
  EXPECT_DOUBLE_EQ(*fold.spread, -0.5);
}

TEST(FoldDepth, TheDepthCutFollowsTheCrossedFilter) {
  brellix::OrderBook book = brellix::new_order_book("ABC");
  put(book, BookSide::kBid, 0, 100.0, 5);
  put(book, BookSide::kAsk, 0, 99.0, 5);
  put(book, BookSide::kAsk, 1, 101.0, 5);
  put(book, BookSide::kAsk, 2, 102.0, 5);
  // Cutting first would keep only the 99.0 ask, which the filter would then drop, leaving the side
  // empty.
  EXPECT_EQ(prices(fold_depth(book, 1).asks), (std::vector<double>{101.0}));
}

// The filter compares with the best bid, so without one even the 0.5 ask stays. A spread needs
// both sides.
TEST(FoldDepth, WithoutBidsNoAskIsDroppedAndThereIsNoSpread) {
  brellix::OrderBook book = brellix::new_order_book("ABC");
  put(book, BookSide::kAsk, 0, 0.5, 5);
  put(book, BookSide::kAsk, 1, 1.0, 5);
  const DepthFold fold = fold_depth(book, 10);
  EXPECT_EQ(prices(fold.asks), (std::vector<double>{0.5, 1.0}));
  EXPECT_FALSE(fold.best_bid);
  EXPECT_EQ(fold.best_ask, 0.5);
  EXPECT_FALSE(fold.spread);
}

TEST(FoldDepth, EmptyBookAndZeroDepth) {
  brellix::OrderBook book = brellix::new_order_book("ABC");
  DepthFold fold = fold_depth(book, 10);
  EXPECT_TRUE(fold.bids.empty());
  EXPECT_TRUE(fold.asks.empty());
  EXPECT_FALSE(fold.best_bid || fold.best_ask || fold.spread);
  EXPECT_EQ(fold.update_count, 0u);

  put(book, BookSide::kBid, 0, 10.0, 1);
  put(book, BookSide::kAsk, 0, 11.0, 1);
  // Depth 0 empties the ladder only; the spread is still 11.0 - 10.0.
  fold = fold_depth(book, 0);
  EXPECT_TRUE(fold.bids.empty());
  EXPECT_TRUE(fold.asks.empty());
  EXPECT_EQ(fold.spread, 1.0);
}

TEST(FoldDepth, SameLevelRowsFoldIntoOne) {
  brellix::OrderBook book = brellix::new_order_book("ABC");
  put(book, BookSide::kBid, 0, 10.0, 3, "ARCA");
  put(book, BookSide::kBid, 1, 10.0, 7, "NSDQ");
  const DepthFold fold = fold_depth(book, 10);
  ASSERT_EQ(fold.bids.size(), 1u);
  // 3 from ARCA plus 7 from NSDQ. The larger NSDQ share is listed first although it was put in
  // second.
  EXPECT_EQ(fold.bids[0].total_size, 10);
  EXPECT_EQ(fold.bids[0].exchanges.front().first, "NSDQ");
}

}  // namespace
}  // namespace morvalen::app::market_data
