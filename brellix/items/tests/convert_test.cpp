#include <gtest/gtest.h>

#include "brellix/items/convert.hpp"

namespace brellix {
namespace {

TEST(DepthItems, SideIsBidOnlyForExactlyBid) {
  const std::pair<const char*, BookSide> cases[] = {
      {"bid", BookSide::kBid}, {"BID", BookSide::kAsk},  {"Bid", BookSide::kAsk},
      {"ask", BookSide::kAsk}, {"bid ", BookSide::kAsk}, {"", BookSide::kAsk}};
  for (const auto& [text, side] : cases)
    EXPECT_EQ(book_side_from_text(text), side) << text;
}

TEST(DepthItems, OperationCodes) {
  const std::pair<std::int32_t, BookOperation> cases[] = {{0, BookOperation::kInsert},
                                                          {1, BookOperation::kUpdate},
                                                          {2, BookOperation::kDelete},
                                                          {7, BookOperation::kUpdate},
                                                          {-1, BookOperation::kUpdate}};
  for (const auto& [code, op] : cases)
    EXPECT_EQ(book_operation_from_code(code), op) << code;
}

TEST(DepthItems, DepthMessageToUpdate) {
  EXPECT_EQ(depth_item({"AAPL", 4, 2, "bid", 189.25, 300, "NSDQ"}),
            (BookLevelUpdate{"NSDQ", 189.25, 300, 4, BookSide::kBid, BookOperation::kDelete}));
  EXPECT_EQ(depth_item({"AAPL", 0, 0, "BID", 1.5, 10, ""}),
            (BookLevelUpdate{"", 1.5, 10, 0, BookSide::kAsk, BookOperation::kInsert}));
}

TEST(DepthItems, SnapshotEntryIsAnInsertOnItsOwnSide) {
  EXPECT_EQ(snapshot_item({3, "bid", 10.0, 100, "A"}),
            (BookLevelUpdate{"A", 10.0, 100, 3, BookSide::kBid, BookOperation::kInsert}));
  EXPECT_EQ(snapshot_item({1, "ask", 10.5, 7, ""}),
            (BookLevelUpdate{"", 10.5, 7, 1, BookSide::kAsk, BookOperation::kInsert}));
}

TEST(DepthItems, OtherKinds) {
  EXPECT_EQ(trade_item({"AAPL", "09:30:00.123", 189.5, 100, ""}),
            (TradePrint{"09:30:00.123", "", 189.5, 100}));
  EXPECT_EQ(volume_item({"AAPL", 1e6, 189.1}), (VolumeUpdate{1e6, 189.1}));
  EXPECT_EQ(company_info_item({"AAPL", "Apple Inc.", "Technology", "Computers"}),
            (CompanyInfoData{"Apple Inc.", "Technology", "Computers"}));
  EXPECT_EQ(luld_item({"AAPL", 200.5, 180.25, "A"}), (LuldBands{200.5, 180.25}));
}

}  // namespace
}  // namespace brellix
