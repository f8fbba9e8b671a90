// The feed start and its connection lease against the fake TWS: the start's lines, level 1,
// a failed connect, the session's shutdown ending quiet tasks and closing the connection, and
// a connection closed for good ending the streams.

#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "brellix/ibkr/tests/feed_fixture.hpp"
#include "testing/fake_depth/log_line_fault.hpp"

namespace brellix::testing {
namespace {

class IbkrFeed : public FeedTest {
 protected:
  // Waits until `n` lines begin with the prefix.
  bool lines_reach(const std::string& prefix, std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (log.matching(prefix).size() < n) {
      if (std::chrono::steady_clock::now() >= until)
        return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

std::vector<std::string> subscribing_lines(const LogCapture& log) {
  return log.matching("info|brellix::ibkr|Subscribing");
}

TEST_F(IbkrFeed, LevelTwoStartsFourSubscriptionsInOrder) {
  fake.on(kReqContractDetails, [](const Fields& req) {
    return std::vector<Fields>{contract_row(req.at(2), "XYZ Corp", "Tech", "Soft"),
                               contract_end(req.at(2))};
  });
  auto feed = start_ok("XYZ");
  EXPECT_EQ(subscribing_lines(log),
            (std::vector<std::string>{
                "info|brellix::ibkr|Subscribing to market depth for XYZ (10 rows, "
                "smart_depth=true)",
                "info|brellix::ibkr|Subscribing to tick-by-tick trades for XYZ",
                "info|brellix::ibkr|Subscribing to RT Volume for XYZ",
            }));
  EXPECT_TRUE(fake.wait_for_request(kReqMarketDepth));
  EXPECT_TRUE(fake.wait_for_request(kReqTickByTick));
  EXPECT_TRUE(fake.wait_for_request(kReqMarketData));
  EXPECT_EQ(take(feed.company_info_rx), (CompanyInfoData{"XYZ Corp", "Tech", "Soft"}));
  EXPECT_EQ(feed.client.blocking().client_id(), 1100);
}

TEST_F(IbkrFeed, LevelOneHasNoDepth) {
  auto feed = start_ok("XYZ", true);
  EXPECT_TRUE(ends(feed.depth_rx));
  EXPECT_EQ(subscribing_lines(log),
            (std::vector<std::string>{
                "info|brellix::ibkr|Subscribing to tick-by-tick trades for XYZ",
                "info|brellix::ibkr|Subscribing to RT Volume for XYZ",
            }));
  EXPECT_TRUE(fake.wait_for_request(kReqTickByTick));
  EXPECT_TRUE(fake.wait_for_request(kReqMarketData));
  EXPECT_TRUE(fake.wait_for_request(kReqContractDetails));
  EXPECT_TRUE(fake.requests_with_id(kReqMarketDepth).empty());
}

TEST_F(IbkrFeed, FailedConnectStartsNothing) {
  DepthToolConfig c = depth_config_default();
  c.ibkr_port = unused_port();
  auto r = start("XYZ", false, c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, tws::Error::Kind::Connect);
  EXPECT_TRUE(subscribing_lines(log).empty());
}

TEST_F(IbkrFeed, SessionShutdownEndsQuietTasksAndReleasesTheConnection) {
  // Contract details never answered, no market data: every task is waiting.
  auto feed = start_ok("XYZ");
  ASSERT_TRUE(log.wait_for("info|brellix::ibkr|Market depth subscription active for XYZ"));
  ASSERT_TRUE(log.wait_for("info|brellix::ibkr|Trade tick subscription active for XYZ"));
  ASSERT_TRUE(log.wait_for("info|brellix::ibkr|RT Volume subscription active for XYZ"));
  ASSERT_TRUE(fake.wait_for_request(kReqContractDetails));

  shutdown.tx.send(false);  // changes nothing
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(log.contains("info|brellix::ibkr_client|IBKR direct connection released for XYZ"));

  shutdown.tx.send(true);
  { auto dropped = std::move(feed.client); }  // the session's stored copy goes too
  // The receivers are still held: the tasks end on the shutdown alone.
  EXPECT_TRUE(ends(feed.depth_rx));
  EXPECT_TRUE(ends(feed.trades_rx));
  EXPECT_TRUE(ends(feed.volume_rx));
  EXPECT_TRUE(ends(feed.company_info_rx));
  EXPECT_TRUE(fake.wait_for_open_sessions(0));
  EXPECT_TRUE(fake.wait_for_request(kCancelMarketDepth));
  EXPECT_TRUE(fake.wait_for_request(kCancelTickByTick));
  EXPECT_TRUE(fake.wait_for_request(kCancelMarketData));
  EXPECT_TRUE(log.wait_for("info|brellix::ibkr_client|IBKR direct connection released for XYZ"));
  EXPECT_EQ(log.matching("info|brellix::ibkr_client|").size(), 1u);
}

TEST_F(IbkrFeed, ShutdownSenderGoneReleasesTheLease) {
  auto feed = start_ok("XYZ", true);
  ASSERT_TRUE(log.wait_for("info|brellix::ibkr|RT Volume subscription active for XYZ"));
  { auto gone = std::move(shutdown.tx); }
  EXPECT_TRUE(log.wait_for("info|brellix::ibkr_client|IBKR direct connection released for XYZ"));
  EXPECT_TRUE(ends(feed.trades_rx));
  EXPECT_TRUE(ends(feed.volume_rx));
  { auto dropped = std::move(feed.client); }
  EXPECT_TRUE(fake.wait_for_open_sessions(0));
}

TEST_F(IbkrFeed, ALaterFeedFindsTheEarlierIdBusyUntilItIsReleased) {
  fake.refuse_client_id(1100);  // an earlier feed still holds it
  auto feed = start_ok("XYZ", true);
  EXPECT_EQ(feed.client.blocking().client_id(), 1101);
  EXPECT_TRUE(log.contains(
      "warning|brellix::ibkr|Connected with alternate client_id=1101 (original 1100 was in use)"));
}

// A fault in one of the tasks ends its stream, as the connection's end does, with the cause in
// the log; the market-data session then reports the feed lost.
TEST_F(IbkrFeed, AFaultInATaskEndsItsStreamWithItsCause) {
  morvalen::testing::LogLineFault fault("brellix::ibkr", "Market depth subscription active for",
                                        "injected fault");
  auto feed = start_ok("XYZ");
  EXPECT_TRUE(ends(feed.depth_rx));
  EXPECT_TRUE(log.wait_for("error|brellix::ibkr|IBKR depth task failed for XYZ: injected fault"));
  EXPECT_TRUE(log.wait_for("info|brellix::ibkr|Trade tick subscription active for XYZ"));
}

// Closed by TWS, a TWS that hangs, or one stuck inside a message: the connection is gone for
// good and every stream ends, which the market-data session reports as the feed's loss.
TEST_F(IbkrFeed, ConnectionClosedForGoodEndsTheStreams) {
  feed_options.connect.frame_timeout = 300ms;
  feed_options.connect.idle_probe = 200ms;
  feed_options.connect.probe_timeout = 1s;
  const auto faults = morvalen::testing::tws_connection_faults();

  for (std::size_t i = 0; i < faults.size(); ++i) {
    SCOPED_TRACE(faults[i].first);
    auto feed = start_ok("XYZ");
    const std::size_t n = i + 1;
    ASSERT_TRUE(lines_reach("info|brellix::ibkr|Market depth subscription active for XYZ", n));
    ASSERT_TRUE(lines_reach("info|brellix::ibkr|Trade tick subscription active for XYZ", n));
    ASSERT_TRUE(lines_reach("info|brellix::ibkr|RT Volume subscription active for XYZ", n));
    // A line is written once a request is sent: a fault before the fake has read it would
    // lose it.
    ASSERT_TRUE(fake.wait_for_request(kReqMarketDepth, i));
    ASSERT_TRUE(fake.wait_for_request(kReqTickByTick, i));
    ASSERT_TRUE(fake.wait_for_request(kReqMarketData, i));
    faults[i].second(fake);
    EXPECT_TRUE(ends(feed.depth_rx));
    EXPECT_TRUE(ends(feed.trades_rx));
    EXPECT_TRUE(ends(feed.volume_rx));
    for (const char* line : {"warning|brellix::ibkr|Market depth for XYZ stopped: TWS connection "
                             "closed",
                             "warning|brellix::ibkr|Tick-by-tick trades for XYZ stopped: TWS "
                             "connection closed",
                             "warning|brellix::ibkr|RT Volume for XYZ stopped: TWS connection "
                             "closed"}) {
      EXPECT_TRUE(lines_reach(line, n)) << line;
    }
    // No retry on a dead connection.
    EXPECT_EQ(fake.requests_with_id(kReqMarketDepth).size(), n);
    fake.set_silent(false);
    // The session ends; the next feed gets a session of its own.
    shutdown.tx.send(true);
    EXPECT_TRUE(fake.wait_for_open_sessions(0));
    shutdown = rt::Watch<bool>(false);
  }
}

}  // namespace
}  // namespace brellix::testing
