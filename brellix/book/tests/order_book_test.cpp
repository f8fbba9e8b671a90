/*
 * Drives an OrderBook through book_apply_update and checks the rows, row counts, update count and
 * best prices that result. The row helper builds the updates, and rows_of turns a side into a
 * vector that can be compared with a literal list. Each test, and each case of the ApplyUpdate
 * table, starts from a new book, so no state carries over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "brellix/book/order_book.hpp"

namespace brellix {
namespace {

// Takes the position before the price, unlike the struct it fills, where the position follows the
// size.
BookLevelUpdate row(BookSide side, BookOperation op, std::int32_t position, double price,
                    std::int64_t size, std::string exchange = "X") {
  return {std::move(exchange), price, size, position, side, op};
}

constexpr auto kBid = BookSide::kBid;
constexpr auto kAsk = BookSide::kAsk;
constexpr auto kInsert = BookOperation::kInsert;
constexpr auto kUpdate = BookOperation::kUpdate;
constexpr auto kDelete = BookOperation::kDelete;

TEST(OrderBook, NewBookIsEmpty) {
  OrderBook book = new_order_book("AAPL");
  EXPECT_EQ(book.symbol, "AAPL");
  EXPECT_TRUE(book.bids.empty());
  EXPECT_TRUE(book.asks.empty());
  EXPECT_EQ(book.update_count, 0u);
  EXPECT_FALSE(book_best_bid(book).has_value());
  EXPECT_FALSE(book_best_ask(book).has_value());
}

// One table case: the updates go into a new book in order, then bids and asks must list everything
// each side holds, so a leftover row or one on the wrong side fails.
struct ApplyCase {
  const char* what;
  std::vector<BookLevelUpdate> updates;
  std::vector<std::pair<std::int32_t, BookEntry>> bids;  // expected, in position order
  std::vector<std::pair<std::int32_t, BookEntry>> asks;
};

// for_each visits rows in position order, so comparing the result with a literal list checks that
// order as well.
std::vector<std::pair<std::int32_t, BookEntry>> rows_of(const PositionMap& side) {
  std::vector<std::pair<std::int32_t, BookEntry>> out;
  side.for_each([&](std::int32_t p, const BookEntry& e) { out.emplace_back(p, e); });
  return out;
}

TEST(OrderBook, ApplyUpdate) {
  // The last case straddles the two stores of PositionMap: 4095 is the last slot position and 4096
  // the first beyond it. The negative keys must come out before 2, and 4096 and 70000 after it,
  // while deleting 4095 moves no other row.
  const std::vector<ApplyCase> cases{
      {"insert puts a row on its side",
       {row(kBid, kInsert, 0, 10.0, 300, "A"), row(kAsk, kInsert, 0, 10.1, 200, "B")},
       {{0, {"A", 10.0, 300}}},
       {{0, {"B", 10.1, 200}}}},
      {"update of an empty position creates the row",
       {row(kAsk, kUpdate, 4, 10.2, 50, "C")},
       {},
       {{4, {"C", 10.2, 50}}}},
      {"insert on an occupied position replaces all fields",
       {row(kBid, kInsert, 1, 10.0, 300, "A"), row(kBid, kInsert, 1, 9.9, 700, "B")},
       {{1, {"B", 9.9, 700}}},
       {}},
      {"insert with size 0 removes the row",
       {row(kBid, kInsert, 1, 10.0, 300), row(kBid, kInsert, 1, 10.0, 0)},
       {},
       {}},
      {"update with size 0 removes the row",
       {row(kAsk, kInsert, 2, 10.0, 300), row(kAsk, kUpdate, 2, 10.5, 0)},
       {},
       {}},
      {"delete removes whatever its size",
       {row(kBid, kInsert, 0, 10.0, 300), row(kBid, kInsert, 1, 9.9, 100),
        row(kBid, kDelete, 0, 0.0, 999)},
       {{1, {"X", 9.9, 100}}},
       {}},
      {"delete of an absent position changes nothing",
       {row(kBid, kInsert, 0, 10.0, 300), row(kBid, kDelete, 5, 0.0, 0),
        row(kAsk, kDelete, 0, 0.0, 0)},
       {{0, {"X", 10.0, 300}}},
       {}},
      {"positions are opaque: negative, sparse and huge keys, no shifting",
       {row(kBid, kInsert, 70000, 1.0, 1), row(kBid, kInsert, -3, 2.0, 2),
        row(kBid, kInsert, 4095, 3.0, 3), row(kBid, kInsert, 4096, 4.0, 4),
        row(kBid, kInsert, std::numeric_limits<std::int32_t>::min(), 5.0, 5),
        row(kBid, kInsert, 2, 6.0, 6), row(kBid, kDelete, 4095, 0, 0)},
       {{std::numeric_limits<std::int32_t>::min(), {"X", 5.0, 5}},
        {-3, {"X", 2.0, 2}},
        {2, {"X", 6.0, 6}},
        {4096, {"X", 4.0, 4}},
        {70000, {"X", 1.0, 1}}},
       {}},
  };
  for (const ApplyCase& c : cases) {
    OrderBook book = new_order_book("AAPL");
    for (const auto& u : c.updates)
      book_apply_update(book, u);
    EXPECT_EQ(rows_of(book.bids), c.bids) << c.what;
    EXPECT_EQ(rows_of(book.asks), c.asks) << c.what;
    // size() reads a counter kept apart from the rows, so it needs its own check: replacing a row
    // or deleting an absent one must leave it alone.
    EXPECT_EQ(book.bids.size(), c.bids.size()) << c.what;
    EXPECT_EQ(book.asks.size(), c.asks.size()) << c.what;
    // Counts calls, not changes: the case with two absent deletes expects 3 although only the
    // insert altered the book.
    EXPECT_EQ(book.update_count, c.updates.size()) << c.what;
  }
}

// Position does not rank price: the best bid sits at position 7 and the best ask at position 1, so
// taking the lowest position would fail.
TEST(OrderBook, BestBidAndAskOverRawRows) {
  OrderBook book = new_order_book("AAPL");
  book_apply_update(book, row(kBid, kInsert, 0, 10.00, 100));
  book_apply_update(book, row(kBid, kInsert, 7, 10.02, 100));
  book_apply_update(book, row(kBid, kInsert, 3, 9.98, 100));
  book_apply_update(book, row(kAsk, kInsert, 0, 10.05, 100));
  book_apply_update(book, row(kAsk, kInsert, 1, 10.03, 100));
  EXPECT_EQ(book_best_bid(book), 10.02);
  EXPECT_EQ(book_best_ask(book), 10.03);

  book_apply_update(book, row(kBid, kDelete, 7, 0, 0));
  // The rescan falls back to 10.00 at position 0, ahead of 9.98 at position 3.
  EXPECT_EQ(book_best_bid(book), 10.00);
}

TEST(OrderBook, RemovingTheOnlyBidLeavesNoBestBid) {
  OrderBook book = new_order_book("AAPL");
  book_apply_update(book, row(kBid, kInsert, 0, 10.0, 100));
  // An update of size 0 acts as the removal here, and it still counts, which makes 2.
  book_apply_update(book, row(kBid, kUpdate, 0, 10.0, 0));
  EXPECT_FALSE(book_best_bid(book).has_value());
  EXPECT_EQ(book.update_count, 2u);
}

// The book reports what the source says: a crossed book is kept as it is.
TEST(OrderBook, CrossedBookIsKept) {
  OrderBook book = new_order_book("AAPL");
  book_apply_update(book, row(kBid, kInsert, 0, 10.05, 100));
  book_apply_update(book, row(kAsk, kInsert, 0, 10.00, 200));
  // Each side is scanned by itself, so a bid of 10.05 above an ask of 10.00 neither changes a
  // result nor drops a row.
  EXPECT_EQ(book_best_bid(book), 10.05);
  EXPECT_EQ(book_best_ask(book), 10.00);
  EXPECT_EQ(book.bids.size(), 1u);
  EXPECT_EQ(book.asks.size(), 1u);
}

TEST(OrderBook, NaNPricesAreStoredButNeverBest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  OrderBook book = new_order_book("AAPL");
  book_apply_update(book, row(kBid, kInsert, 0, nan, 100));
  ASSERT_TRUE(book_best_bid(book).has_value());
  // NaN is unequal even to itself, so an equality check could not confirm this result.
  EXPECT_TRUE(std::isnan(*book_best_bid(book)));  // nothing else on the side
  book_apply_update(book, row(kBid, kInsert, 1, 9.5, 100));
  // The NaN rows now lie on both sides of 9.5 in scan order: the one at position 0 must give way
  // to it, and the one at position 2 must not displace it.
  book_apply_update(book, row(kBid, kInsert, 2, nan, 100));
  EXPECT_EQ(book_best_bid(book), 9.5);
  book_apply_update(book, row(kAsk, kInsert, 0, nan, 100));
  book_apply_update(book, row(kAsk, kInsert, 1, 11.0, 100));
  EXPECT_EQ(book_best_ask(book), 11.0);
  EXPECT_EQ(book.bids.size(), 3u);
}

}  // namespace
}  // namespace brellix
