/*
 * Runs finish_l2_connect on channels fed by a fake source and checks what the page is told, which
 * tasks start and what ends them. The fixture hands the stream receivers and the shutdown receiver
 * to the feed and leaves the shutdown sender in the state, so tests steer the tasks by pushing
 * items, sending on a signal or moving the fake clock. Effects that need no tick are awaited with
 * eventually, while ladders and trade batches need the clock to move. The link tests flip a shared
 * flag to play the client's connection coming up and going down.
 */
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "app/market_data/connection_start.hpp"
#include "app/market_data/teardown.hpp"
#include "app/market_data/tests/market_fixture.hpp"
#include "testing/fake_depth/log_capture.hpp"

namespace morvalen::app::market_data {
namespace {

using boost::asio::awaitable;
using std::chrono::milliseconds;

// The two halves of shutdown part ways in finish: rx goes into the feed and tx into the state. A
// test therefore signals through the state, the same way in which a teardown can reach it.
struct Started : MarketFixture {
  rt::Watch<bool> shutdown{false};
  std::shared_ptr<rt::Flag> link;

  // Good for one call per Started, because the stream receivers are taken from the source and
  // shutdown.tx is moved away. Without with_link the feed gets a null link.
  void finish(std::string protocol, bool with_link = false) {
    if (with_link)
      link = std::make_shared<rt::Flag>(false);
    L2Feed feed;
    feed.symbol = "AAPL";
    feed.protocol = std::move(protocol);
    feed.emitter = emitter;
    feed.state = state;
    feed.shutdown = shutdown.rx;
    feed.depth = source.take_depth();
    feed.streams.trades = source.take_trades();
    feed.streams.volume = source.take_volume();
    feed.streams.company_info = source.take_company_info();
    feed.streams.depth_status = source.take_depth_status();
    feed.streams.luld = source.take_luld();
    feed.streams.link = link;
    *state->l2_shutdown.blocking_lock() = std::move(shutdown.tx);
    // The lambda captures feed by reference, which works because run gives back the coroutine's
    // result before this function returns.
    auto r = run([&]() -> awaitable<Result<void>> {
      co_return co_await finish_l2_connect(std::move(feed));
    });
    EXPECT_TRUE(r);
  }
  // False both when no task was stored and when the stored one has finished; a test that must tell
  // these apart looks at has_value itself.
  bool depth_running() {
    auto g = state->depth_task.blocking_lock();
    return g->has_value() && !(*g)->is_finished();
  }
  // k indexes l2_task_handles. Slot 3 is the depth status task: it is the one that ends when that
  // stream is closed.
  bool slot_running(std::size_t k) {
    auto g = state->l2_task_handles.blocking_lock();
    return (*g)[k].has_value() && !(*g)[k]->is_finished();
  }
  bool luld_running() {
    auto g = state->luld_task.blocking_lock();
    return g->has_value() && !(*g)->is_finished();
  }
  std::vector<std::string> statuses() const { return json_of("l2-connection-status"); }
  void teardown() {
    run([&]() -> awaitable<void> { co_await teardown_l2_session(*state); });
  }
};

// The six tasks are the depth task, the four slots and the LULD task, which has a field and a
// shutdown signal of its own.
TEST(FinishL2Connect, AnnouncesOnceThenRunsSixTasks) {
  Started s;
  s.finish("quic");
  EXPECT_EQ(s.statuses(),
            (std::vector<std::string>{
                R"({"connected":true,"symbol":"AAPL","protocol":"quic","level":"l2"})"}));
  EXPECT_EQ(s.emitter->of_event("l2-connection-status")[0].target, "*");
  EXPECT_TRUE(*s.state->l2_stream_live.blocking_lock());
  EXPECT_EQ(*s.state->l2_status.blocking_lock(), (L2Status{"AAPL", "quic", "l2"}));
  EXPECT_TRUE(s.depth_running());
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_TRUE(s.slot_running(k)) << k;
  EXPECT_TRUE(s.luld_running());
  EXPECT_TRUE(s.state->l2_aux_shutdown.blocking_lock()->has_value());
  // The depth and trades tasks take their first tick at once; after it, what is pushed below
  // goes out together on the tick after the advance.
  ASSERT_TRUE(s.clock->wait_ticks_taken(2, milliseconds(30'000)));

  // The streams reach the page.
  brellix::BookLevelUpdate row;
  row.price = 10.0;
  row.size = 3;
  s.source.push(row);
  s.source.push(brellix::TradePrint{"09:30:00", "ARCA", 10.0, 100});
  s.source.push(brellix::VolumeUpdate{5000.0, 10.1});
  s.source.push(brellix::CompanyInfoData{"Apple Inc", "Technology", "Computers"});
  s.source.push_status("live");
  s.source.push(brellix::LuldBands{11.0, 9.0});
  // This wait must come before the clock moves. The ladder sent on the next tick carries the total
  // volume and vwap held at that moment, and payload 0 is checked below, so a tick taken too early
  // would send it without them.
  ASSERT_TRUE(testing::eventually([&] {
    return s.state->order_book.blocking_lock()->update_count == 1 &&
           *s.state->total_volume.blocking_lock() == 5000.0 && s.count("company-info") == 1 &&
           s.count("depth-status") == 1 && s.count("luld-update") == 1;
  }));
  s.clock->advance(milliseconds(100));
  ASSERT_TRUE(testing::eventually(
      [&] { return s.count("depth-update") == 1 && s.count("trades-batch") == 1; }));
  // Both values come from the VolumeUpdate (5000.0, 10.1), not from the print of 100 shares at
  // 10.0.
  EXPECT_EQ(s.payloads("depth-update")[0]["total_volume"], 5000.0);
  EXPECT_EQ(s.payloads("depth-update")[0]["vwap"], 10.1);
  s.teardown();
}

TEST(FinishL2Connect, TheMainSignalStopsFiveTasksAndTheLuldTaskWaitsForItsOwn) {
  Started s;
  s.finish("ws");
  s.state->l2_shutdown.blocking_lock()->value().send(true);
  ASSERT_TRUE(testing::eventually([&] {
    return !s.depth_running() && !s.slot_running(0) && !s.slot_running(1) && !s.slot_running(2) &&
           !s.slot_running(3);
  }));
  // A stop that must not happen cannot be waited for, so a short real pause gives a LULD task that
  // listened to the main signal time to end.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(s.luld_running());
  s.state->l2_aux_shutdown.blocking_lock()->value().send(true);
  ASSERT_TRUE(testing::eventually([&] { return !s.luld_running(); }));
  s.teardown();
}

// Both senders end before finish runs, so the two tasks meet a closed stream on their first read.
// They finish quietly and take nothing else down: the depth task and slots 0 to 2 run on.
TEST(FinishL2Connect, ClosedStatusAndLuldStreamsEndTheirTasksAtOnce) {
  Started s;
  s.source.end_depth_status();
  s.source.end_luld();
  s.finish("quic-tunnel");
  EXPECT_EQ(s.statuses(),
            (std::vector<std::string>{
                R"({"connected":true,"symbol":"AAPL","protocol":"quic-tunnel","level":"l2"})"}));
  ASSERT_TRUE(testing::eventually([&] { return !s.slot_running(3) && !s.luld_running(); }));
  EXPECT_TRUE(s.depth_running());
  EXPECT_TRUE(s.slot_running(0) && s.slot_running(1) && s.slot_running(2));
  s.teardown();
  // Checked without waiting: the depth task must already be over when teardown_l2_session returns.
  EXPECT_FALSE(s.depth_running());
}

// A forwarding task that throws takes part of the feed with it: the page hears the feed is
// lost, with the task and the cause in the log.
TEST(FinishL2Connect, AForwardingTaskThatFailsReportsTheFeedLost) {
  struct Case {
    std::string event;  // the send that throws
    std::string task;
    // Pushes the item that makes this task send its event, and so run into the throw.
    std::function<void(Started&)> feed;
  };
  const std::vector<Case> cases = {
      {"trades-batch", "trades",
       [](Started& s) {
         s.source.push(brellix::TradePrint{"09:30:00", "ARCA", 10.0, 100});
       }},
      {"company-info", "company info",
       [](Started& s) {
         s.source.push(brellix::CompanyInfoData{"Apple Inc", "Tech", "Computers"});
       }},
      {"depth-status", "depth status", [](Started& s) { s.source.push_status("live"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    // Each case needs a new fixture, since finish uses up the receivers and a lost feed leaves its
    // state behind.
    Started s;
    morvalen::testing::LogCapture logs{{"morvalen2::l2_tasks"}};
    *s.state->l2_symbol.blocking_lock() = "AAPL";
    // Set before finish, so that the first send of this event already throws. The connected status
    // is another event and still goes out.
    s.emitter->throw_on(c.event, std::make_exception_ptr(std::bad_alloc()));
    s.finish("quic");
    ASSERT_TRUE(s.clock->wait_ticks_taken(2, milliseconds(5000)));
    c.feed(s);
    // The tick that sends a batched print may need the clock to move after the print is in.
    ASSERT_TRUE(testing::eventually([&] {
      s.clock->advance(milliseconds(100));
      // The first status is the announcement from finish, the second the report of the loss.
      return s.statuses().size() == 2;
    }));
    auto lost = s.payloads("l2-connection-status")[1];
    EXPECT_EQ(lost["connected"], false);
    EXPECT_EQ(lost["symbol"], "AAPL");
    EXPECT_FALSE(*s.state->l2_stream_live.blocking_lock());
    EXPECT_TRUE(testing::eventually([&] {
      // For the second case the line reads "error|morvalen2::l2_tasks|L2 company info task failed:
      // std::bad_alloc". The last part is the exception's what(). It is awaited on its own, as the
      // test relies on no order between the status and the log.
      return logs.count("error|morvalen2::l2_tasks|L2 " + c.task +
                        " task failed: std::bad_alloc") == 1;
    }));
    s.teardown();
  }
}

// An empty protocol is neither replaced by a default nor turned into null.
TEST(FinishL2Connect, AnEmptyProtocolIsSentAsIs) {
  Started s;
  s.finish("");
  EXPECT_EQ(s.statuses(), (std::vector<std::string>{
                              R"({"connected":true,"symbol":"AAPL","protocol":"","level":"l2"})"}));
  s.teardown();
}

TEST(LinkWatch, TheClientLinkGoingDownAndUpIsReported) {
  Started s;
  s.finish("quic", true);
  s.link->store(true);
  s.periods(25);
  EXPECT_EQ(s.statuses().size(), 1u);  // the first connection is no change

  s.link->store(false);
  ASSERT_TRUE(s.ticked_until([&] { return s.statuses().size() == 2; }));
  EXPECT_EQ(s.statuses()[1],
            R"({"connected":false,"symbol":"AAPL","protocol":"quic","level":"l2"})");
  s.link->store(true);
  ASSERT_TRUE(s.ticked_until([&] { return s.statuses().size() == 3; }));
  EXPECT_EQ(s.statuses()[2],
            R"({"connected":true,"symbol":"AAPL","protocol":"quic","level":"l2"})");
  s.teardown();
}

// The flag stays false from the start. Twenty steps of 100 ms, 2000 ms of fake time, pass with
// only the status from finish; the down report comes on a later tick, and a link that comes up
// after it is still announced.
TEST(LinkWatch, AFirstConnectThatNeverComesUpIsReportedDown) {
  Started s;
  s.finish("ws", true);
  // Within its grace nothing is said.
  for (int k = 0; k < 20; ++k)
    s.clock->advance(milliseconds(100));
  // Real time for the tasks to work through the ticks, so that a report made too early would show
  // in the count.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(s.statuses().size(), 1u);
  ASSERT_TRUE(s.ticked_until([&] { return s.statuses().size() == 2; }));
  EXPECT_EQ(s.statuses()[1], R"({"connected":false,"symbol":"AAPL","protocol":"ws","level":"l2"})");
  s.link->store(true);
  ASSERT_TRUE(s.ticked_until([&] { return s.statuses().size() == 3; }));
  s.teardown();
}

TEST(LinkWatch, AReconnectStartsTheBookAgain) {
  Started s;
  s.finish("quic", true);
  // The side is left at its default, which is the bid side, as the checks on bids show.
  auto row = [](std::int32_t pos, double price) {
    brellix::BookLevelUpdate u;
    u.position = pos;
    u.price = price;
    u.size = 10;
    return u;
  };
  // The three rows that follow are bids at 10.00, 9.99 and 9.98 in positions 0 to 2.
  s.link->store(true);
  for (int k = 0; k < 3; ++k)
    s.source.push(row(k, 10.0 - k * 0.01));
  ASSERT_TRUE(
      testing::eventually([&] { return s.state->order_book.blocking_lock()->bids.size() == 3; }));

  // The link drops; the service's new snapshot after the reconnect has one row only.
  s.link->store(false);
  ASSERT_TRUE(s.ticked_until([&] { return s.statuses().size() == 2; }));
  // A ladder asked for goes out no more; the refresh taken in shows that the depth task, too,
  // has seen the link down.
  const std::size_t sent = s.count("depth-update");
  s.state->depth_refresh = true;
  ASSERT_TRUE(s.ticked_until([&] { return !s.state->depth_refresh.load(); }));
  EXPECT_EQ(s.count("depth-update"), sent);
  s.link->store(true);
  s.source.push(row(0, 9.5));
  // A count of 1 proves a new book. Had the old one been kept, the count would be 4, and the rows
  // at 9.99 and 9.98 would still stand below the new one.
  ASSERT_TRUE(
      testing::eventually([&] { return s.state->order_book.blocking_lock()->update_count == 1; }));
  EXPECT_EQ(s.state->order_book.blocking_lock()->bids.size(), 1u);
  ASSERT_TRUE(s.ticked_until([&] {
    // Only the newest ladder is looked at, because one without the new row may go out first.
    auto p = s.payloads("depth-update");
    return !p.empty() && p.back()["bids"].size() == 1 && p.back()["best_bid"] == 9.5;
  }));
  s.teardown();
}

}  // namespace
}  // namespace morvalen::app::market_data
