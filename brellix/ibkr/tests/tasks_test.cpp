// The feed's subscription tasks against the fake TWS: depth rows into book updates (with the
// reset), tick-by-tick trades giving way to RT Volume, the volume ticks, contract details, and
// tasks ending when their receiver goes on a quiet symbol.

#include "brellix/ibkr/tests/feed_fixture.hpp"

namespace brellix::testing {
namespace {

class IbkrTasks : public FeedTest {};

// Pushes a mixed run of rows, notices and errors on one request id, then compares the whole list
// of updates, so an extra, missing or reordered one fails the test.
TEST_F(IbkrTasks, DepthRowsBecomeBookUpdatesAndAResetEmptiesTheBook) {
  auto feed = start_ok("XYZ");
  auto req = fake.wait_for_request(kReqMarketDepth);
  ASSERT_TRUE(req);
  // Index 16 is read below, so a shorter request has to stop the test here.
  ASSERT_GE(req->size(), 17u);
  EXPECT_EQ((*req)[4], "XYZ");
  EXPECT_EQ((*req)[5], "STK");
  EXPECT_EQ((*req)[10], "SMART");
  EXPECT_EQ((*req)[12], "USD");
  EXPECT_EQ((*req)[15], "10");  // rows
  EXPECT_EQ((*req)[16], "1");   // smart depth
  const std::string id = (*req)[2];
  ASSERT_TRUE(log.wait_for("info|brellix::ibkr|Market depth subscription active for XYZ"));

  // Operation 0 and side 1 come out as a bid insert, and the size 300.7 is cut to 300, not
  // rounded.
  fake.push(depth_row_l2(id, 0, "NSDQ", 0, 1, 12.5, 300.7));
  fake.push(depth_row(id, 1, 1, 0, 12.6, 5));
  // The notice and the 10092 error give no book update, only a warning, and rows after them are
  // still read.
  fake.push(notice(id, "Exchanges - Depth: ARCA"));
  fake.push(error_message(id, 10092, "Deep market data is not supported"));
  // Operation 3 and side 7 lie outside the codes used elsewhere here; the row is expected as an
  // update on the ask side.
  fake.push(depth_row(id, 2, 3, 7, 12.7, 9));
  // Deletes ask row 2, which leaves bid 0 and ask 1 in the book for the reset to remove.
  fake.push(depth_row(id, 2, 2, 0, 12.7, 0));
  // This error also empties the book: one delete for each remaining row, with no price, size or
  // maker. The ARCA row after it then goes into an empty book at position 0.
  fake.push(error_message(id, 317, "Market depth data has been RESET"));
  fake.push(depth_row_l2(id, 0, "ARCA", 0, 0, 12.8, 1));

  const std::vector<BookLevelUpdate> want = {
      {"NSDQ", 12.5, 300, 0, BookSide::kBid, BookOperation::kInsert},
      {"", 12.6, 5, 1, BookSide::kAsk, BookOperation::kUpdate},
      {"", 12.7, 9, 2, BookSide::kAsk, BookOperation::kUpdate},
      {"", 12.7, 0, 2, BookSide::kAsk, BookOperation::kDelete},
      // the reset removes what is still shown, bids first
      {"", 0.0, 0, 0, BookSide::kBid, BookOperation::kDelete},
      {"", 0.0, 0, 1, BookSide::kAsk, BookOperation::kDelete},
      {"ARCA", 12.8, 1, 0, BookSide::kAsk, BookOperation::kInsert},
  };
  std::vector<BookLevelUpdate> got;
  // Stops at the first missing item, so a lost update shows up as a difference between the lists
  // and not as an endless wait.
  while (got.size() < want.size()) {
    auto u = take(feed.depth_rx);
    if (!u)
      break;
    got.push_back(*u);
  }
  EXPECT_EQ(got, want);
  // No waiting is needed: the last update was pushed after these messages, so having received it
  // means they were already handled.
  EXPECT_TRUE(log.contains("warning|brellix::ibkr|Depth notice for XYZ: Exchanges - Depth: ARCA"));
  EXPECT_TRUE(log.contains(
      "warning|brellix::ibkr|Depth error for XYZ: TWS error 10092: Deep market data is not "
      "supported"));
  EXPECT_TRUE(log.contains(
      "warning|brellix::ibkr|Depth error for XYZ: TWS error 317: Market depth data has been "
      "RESET"));
  EXPECT_EQ(fake.requests_with_id(kReqMarketDepth).size(), 1u);  // errors do not re-subscribe
}

// Follows the tape from one source to the other: tick-by-tick supplies the prints until TWS
// refuses it with 10189, then RT Volume does. The VWAP comes from RT Volume throughout.
TEST_F(IbkrTasks, TickByTickGivesWayToRtVolumeWithoutDoublePrints) {
  auto feed = start_ok("XYZ");
  auto tbt = fake.wait_for_request(kReqTickByTick);
  ASSERT_TRUE(tbt);
  ASSERT_GE(tbt->size(), 17u);
  EXPECT_EQ((*tbt)[14], "AllLast");
  EXPECT_EQ((*tbt)[15], "0");
  EXPECT_EQ((*tbt)[16], "0");
  // A tick-by-tick request carries its id in field 1, a market data request in field 2.
  const std::string tid = (*tbt)[1];
  const std::string mid = request_id(kReqMarketData, 2);
  ASSERT_TRUE(log.wait_for("info|brellix::ibkr|Trade tick subscription active for XYZ"));
  ASSERT_TRUE(log.wait_for("info|brellix::ibkr|RT Volume subscription active for XYZ"));

  // While tick-by-tick runs, RT Volume gives the VWAP but no print.
  fake.push(tick_string(mid, 48, "12.4;100;1765836800900;500;12.45;true"));
  // Only the fifth part, 12.45, is reported; the total of 500 in the fourth is not, so the volume
  // stays 0.
  EXPECT_EQ(take(feed.volume_rx), (VolumeUpdate{0.0, 12.45}));
  fake.push(trade_tick(tid, 1765836805, "12.5", "100", "ARCA"));
  // An error other than 10189 is only logged, so the trade pushed after it must still arrive.
  fake.push(error_message(tid, 354, "Requested market data is not subscribed"));
  fake.push(trade_tick(tid, 3725, "12.6", "0.5", "NSDQ"));
  // Times are the UTC time of day: 1765836805 is 80005 seconds into its day, which is 22:13:25.
  // Being the first item, this print also shows that the 12.4 tick above left none.
  EXPECT_EQ(take(feed.trades_rx), (TradePrint{"22:13:25", "ARCA", 12.5, 100}));
  // 3725 seconds are 1 h 2 min 5 s, and the size 0.5 is cut to 0 but the print is kept.
  EXPECT_EQ(take(feed.trades_rx), (TradePrint{"01:02:05", "NSDQ", 12.6, 0}));
  EXPECT_TRUE(log.contains(
      "warning|brellix::ibkr|Trade tick error for XYZ: TWS error 354: Requested market data is "
      "not subscribed"));

  fake.push(error_message(tid, 10189, "Failed to request tick-by-tick data"));
  ASSERT_TRUE(log.wait_for(
      "warning|brellix::ibkr|Tick-by-tick not supported for XYZ \xE2\x80\x94 using RT Volume "
      "fallback for T&S"));
  // The trades task sets the handover flag before it releases its subscription, so once the cancel
  // is seen the next RT Volume tick must produce a print. The warning alone comes too early, as it
  // is written before the flag is set.
  ASSERT_TRUE(fake.wait_for_request(kCancelTickByTick));
  fake.push(tick_string(mid, 48, "12.7;99.9;1765836800900;600;12.5;true"));
  EXPECT_EQ(take(feed.volume_rx), (VolumeUpdate{0.0, 12.5}));
  // This time stamp is in milliseconds: 1765836800900 gives 22:13:20 with the 900 ms dropped. The
  // size 99.9 is cut to 99, and the exchange is empty because the tick has none.
  EXPECT_EQ(take(feed.trades_rx), (TradePrint{"22:13:20", "", 12.7, 99}));
  EXPECT_EQ(fake.requests_with_id(kReqTickByTick).size(), 1u);  // never asked again

  // A tape nobody reads only loses prints; the volume goes on.
  { auto gone = std::move(feed.trades_rx); }
  fake.push(tick_string(mid, 48, "12.8;1;1765836800900;601;12.6;true"));
  fake.push(tick_size(mid, 8, "7"));
  EXPECT_EQ(take(feed.volume_rx), (VolumeUpdate{0.0, 12.6}));
  // Volume ticks are scaled by 100, so 7 becomes 700, and they leave the VWAP at 0.
  EXPECT_EQ(take(feed.volume_rx), (VolumeUpdate{700.0, 0.0}));
}

// Puts ticks that must be ignored between ones that must count; the three updates read in order
// show that nothing else reached the channel.
TEST_F(IbkrTasks, RtVolumeUsesTheVolumeAndRtVolumeTicksOnly) {
  auto feed = start_ok("XYZ");
  auto md = fake.wait_for_request(kReqMarketData);
  ASSERT_TRUE(md);
  ASSERT_GE(md->size(), 19u);
  EXPECT_EQ((*md)[16], "233");
  EXPECT_EQ((*md)[17], "0");  // no snapshot
  EXPECT_EQ((*md)[18], "0");
  const std::string mid = (*md)[2];
  fake.push(tick_size(mid, 8, "7"));
  fake.push(tick_size(mid, 5, "300"));                        // last size: not used
  fake.push(tick_price(mid, 4, "12.5"));                      // last price: not used
  fake.push(tick_string(mid, 45, "1765836800"));              // last time: not used
  fake.push(tick_string(mid, 48, "12.5;100;1765836800900"));  // does not parse
  fake.push(error_message(mid, 10167, "Displaying delayed market data"));
  // A zero volume is still passed on, as an update with both values 0.
  fake.push(tick_size(mid, 8, "0"));
  // The time part is empty, yet the VWAP is still taken.
  fake.push(tick_string(mid, 48, "12.5;100;;500;12.45;true"));
  EXPECT_EQ(take(feed.volume_rx), (VolumeUpdate{700.0, 0.0}));
  EXPECT_EQ(take(feed.volume_rx), (VolumeUpdate{0.0, 0.0}));
  EXPECT_EQ(take(feed.volume_rx), (VolumeUpdate{0.0, 12.45}));
  EXPECT_TRUE(log.contains(
      "warning|brellix::ibkr|RT Volume tick error for XYZ: TWS error 10167: Displaying delayed "
      "market data"));
}

// Runs a fresh feed for each kind of answer. The expected log lines all differ, so a line left by
// an earlier case cannot satisfy a later one.
TEST_F(IbkrTasks, ContractDetailsWithAndWithoutAMatch) {
  const struct {
    std::function<std::vector<Fields>(const std::string& id)> answer;
    std::optional<CompanyInfoData> want;
    std::string line;
  } cases[] = {
      {[](const std::string& id) {
         // With two matches the first row wins and the second is dropped.
         return std::vector<Fields>{contract_row(id, "XYZ Corp", "Technology", "Computers"),
                                    contract_row(id, "Second", "Other", "Other"), contract_end(id)};
       },
       CompanyInfoData{"XYZ Corp", "Technology", "Computers"},
       "info|brellix::ibkr|XYZ: XYZ Corp | Technology / Computers"},
      {[](const std::string& id) {
         // Empty texts still count as a match: the value is sent and the line keeps its
         // separators.
         return std::vector<Fields>{contract_row(id, "XYZ Corp", "", ""), contract_end(id)};
       },
       CompanyInfoData{"XYZ Corp", "", ""}, "info|brellix::ibkr|XYZ: XYZ Corp |  / "},
      {[](const std::string& id) { return std::vector<Fields>{contract_end(id)}; }, std::nullopt,
       "warning|brellix::ibkr|No contract details found for XYZ"},
      {[](const std::string& id) {
         return std::vector<Fields>{
             error_message(id, 200, "No security definition has been found for the request")};
       },
       std::nullopt,
       "warning|brellix::ibkr|Failed to fetch contract details for XYZ: TWS error 200: No "
       "security definition has been found for the request"},
  };
  for (const auto& c : cases) {
    auto answer = c.answer;
    // Set before the feed starts, because the start itself sends the request. The answer echoes
    // the id from field 2, which ties it to that request.
    fake.on(kReqContractDetails, [answer](const Fields& req) { return answer(req.at(2)); });
    auto feed = start_ok("XYZ", true);
    auto got = take(feed.company_info_rx);
    // A timeout also gives an empty value here, so for the cases without a match it is the check
    // for the end that shows the task finished.
    EXPECT_EQ(got, c.want) << c.line;
    EXPECT_TRUE(ends(feed.company_info_rx)) << c.line;  // one value at most, then the end
    EXPECT_TRUE(log.wait_for(c.line)) << c.line;
  }
}

// Pushes no market data at all, so a task that noticed the lost receiver only when sending would
// never cancel.
TEST_F(IbkrTasks, QuietTasksEndWhenTheirReceiverGoes) {
  auto feed = start_ok("XYZ");
  ASSERT_TRUE(log.wait_for("info|brellix::ibkr|Market depth subscription active for XYZ"));
  // Waiting for the active lines makes sure that the drop meets a task already reading. In its
  // retry path the trades task writes a longer line, which the exact match below would not accept.
  ASSERT_TRUE(log.wait_for("info|brellix::ibkr|Trade tick subscription active for XYZ"));
  ASSERT_TRUE(log.wait_for("info|brellix::ibkr|RT Volume subscription active for XYZ"));

  { auto gone = std::move(feed.depth_rx); }
  EXPECT_TRUE(fake.wait_for_request(kCancelMarketDepth));
  EXPECT_TRUE(log.wait_for("debug|brellix::ibkr|Depth receiver dropped for XYZ"));
  { auto gone = std::move(feed.trades_rx); }
  EXPECT_TRUE(fake.wait_for_request(kCancelTickByTick));
  EXPECT_TRUE(log.wait_for("debug|brellix::ibkr|Trade receiver dropped for XYZ"));
  { auto gone = std::move(feed.volume_rx); }
  EXPECT_TRUE(fake.wait_for_request(kCancelMarketData));
  EXPECT_TRUE(log.wait_for("debug|brellix::ibkr|Volume receiver dropped for XYZ"));
}

// Runs two depth subscriptions for one symbol over one client and checks that rows are told apart
// by request id.
TEST_F(IbkrTasks, ASecondDepthTaskOnTheSameConnectionHasItsOwnChannel) {
  auto feed = start_ok("XYZ");
  const std::string first = request_id(kReqMarketDepth, 2, 0);
  SharedTwsClient client = feed.client;
  auto second_rx = run<ItemReceiver<BookLevelUpdate>>(
      [client]() -> boost::asio::awaitable<ItemReceiver<BookLevelUpdate>> {
        co_return subscribe_market_depth(client, "XYZ", 5);
      });
  auto req = fake.wait_for_request(kReqMarketDepth, 1);
  ASSERT_TRUE(req);
  EXPECT_EQ((*req)[15], "5");
  const std::string second = (*req)[2];
  ASSERT_NE(first, second);
  EXPECT_EQ(log.matching("info|brellix::ibkr|Subscribing to market depth for XYZ (5 rows, "
                         "smart_depth=true)")
                .size(),
            1u);

  // Switching the first off leaves the second running.
  { auto gone = std::move(feed.depth_rx); }
  // The cancel shows that the first subscription is off before any row is pushed.
  ASSERT_TRUE(fake.wait_for_request(kCancelMarketDepth));
  // Pushed ahead of the second row on purpose: if it leaked into the other channel, it would be
  // the first item read there.
  fake.push(depth_row(first, 0, 0, 1, 1.0, 1));
  fake.push(depth_row(second, 3, 0, 1, 2.0, 2));
  EXPECT_EQ(take(second_rx),
            (BookLevelUpdate{"", 2.0, 2, 3, BookSide::kBid, BookOperation::kInsert}));
}

}  // namespace
}  // namespace brellix::testing
