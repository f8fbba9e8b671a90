// The broker-event streamer with the fake event stream and the recording emitter.

#include "app/trading/streamer.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "app/journal/order_logger.hpp"
#include "app/payloads/payloads.hpp"
#include "app/trading/tests/trading_fixture.hpp"
#include "core/state/app_state_json.hpp"
#include "core/state/tests/fixtures.hpp"
#include "platform/rt/bounded.hpp"
#include "testing/fake_depth/log_capture.hpp"

namespace morvalen::app::trading::test {
namespace {

namespace ev = core::broker_event;
namespace fx = core::fixtures;

// Drives the streamer in two ways: handle() feeds one event straight to handle_broker_event on the
// test's thread, while stream->push() with start() lets broker_event_streamer read events on
// runner. SetUp puts a connected broker and the account ACC in place, so a test only sets what it
// is about, usually the active symbol.
class StreamerTest : public TradingTest {
 protected:
  void SetUp() override {
    TradingTest::SetUp();
    broker = std::make_shared<FakeBroker>();
    *state->broker.blocking_lock() = broker;
    *state->broker_connected.blocking_lock() = true;
    core::AppState app;
    app.current_account = fx::account("ACC");
    *state->trading_state.blocking_lock() = app;
    // The streamer is started with this number. As long as it equals broker_generation the
    // streamer belongs to the current connection; a test that increments the state's counter turns
    // it into an older one.
    generation = ++state->broker_generation;
  }
  // The stream is finished before the join so that a runner still waiting for events can leave.
  // The join must come before the members go: destroying a joinable std::thread terminates the
  // process.
  void TearDown() override {
    stream->finish();
    if (runner.joinable())
      runner.join();
    TradingTest::TearDown();
  }

  void start() {
    runner = std::thread([this] { broker_event_streamer(ctx, stream->starter(), generation); });
  }
  // Needs a start() that has not been joined yet, since joining an empty thread throws. Afterwards
  // runner is free for another start().
  void finish_and_wait() {
    stream->finish();
    runner.join();
  }
  void handle(core::BrokerEvent e) { handle_broker_event(ctx, std::move(e)); }
  void set_symbol(std::optional<std::string> s) { *state->l2_symbol.blocking_lock() = s; }

  std::shared_ptr<FakeBroker> broker;
  std::unique_ptr<FakeEventStream> stream = std::make_unique<FakeEventStream>();
  std::uint64_t generation = 0;
  std::thread runner;
};

// Builds a print on the exchange "NSDQ"; the time is in milliseconds since 1970 and may be left
// out where a test does not look at it.
ev::Trades print(std::string symbol, double price, double size, std::int64_t time = 0) {
  return ev::Trades{std::move(symbol), "NSDQ", time, price, size};
}

TEST_F(StreamerTest, PrintsOfTheActiveSymbolMakeTheVwapAndTheTape) {
  set_symbol("AAPL");
  handle(print("AAPL", 10.00, 100, 1700000000123));
  handle(print("AAPL", 10.20, 300, 1720000000456));
  handle(print("aapl", 99.0, 1000));  // another symbol: the comparison is exact
  handle(print("MSFT", 99.0, 1000));
  // 10.00 * 100 + 10.20 * 300 = 4060 over 400 shares, which gives 10.15. Had either of the 99.0
  // prints been counted, all three values would differ.
  EXPECT_DOUBLE_EQ(*state->vwap_notional.blocking_lock(), 4060);
  EXPECT_DOUBLE_EQ(*state->vwap_volume.blocking_lock(), 400);
  EXPECT_DOUBLE_EQ(*state->vwap.blocking_lock(), 10.15);
  // The tape shows New York time, daylight saving included: 1700000000123 is 22:13:20.123 UTC in
  // November, shown five hours earlier, and 1720000000456 is 09:46:40.456 UTC in July, shown four
  // hours earlier.
  EXPECT_EQ(emitter->emissions(),
            (std::vector<RecordingEmitter::Emission>{
                {"main", "trade-update",
                 R"({"time":"17:13:20.123","price":10.0,"size":100.0,"exchange":"NSDQ"})"},
                {"main", "trade-update",
                 R"({"time":"05:46:40.456","price":10.2,"size":300.0,"exchange":"NSDQ"})"}}));
}

TEST_F(StreamerTest, MarketDataWithoutAnActiveSymbolIsNotForwarded) {
  handle(print("AAPL", 10.0, 100));
  ev::Depth d;
  d.symbol = "AAPL";
  d.bids.push_back({10.0, 5, {}});
  handle(d);
  handle(ev::PriceUpdate{fx::quote("AAPL", 1, 2, 3, 0, 1234)});
  EXPECT_EQ(events(), std::vector<std::string>{"main state-update"});  // the quote itself
  EXPECT_EQ(*state->vwap_volume.blocking_lock(), 0.0);
  EXPECT_EQ(*state->total_volume.blocking_lock(), 0.0);
  // The best bid of 10.0 in the depth event was not stored, so the metrics step was skipped
  // together with the forwarding.
  EXPECT_FALSE(state->pressure_metrics.blocking_lock()->last_best_bid);
}

TEST_F(StreamerTest, VolumeOfTheActiveSymbolIsReplaced) {
  set_symbol("AAPL");
  handle(ev::PriceUpdate{fx::quote("AAPL", 1, 2, 3, 0, 1234)});
  EXPECT_EQ(*state->total_volume.blocking_lock(), 1234.0);
  // A smaller volume also replaces the stored one: the result is 1000, neither the sum 2234 nor
  // the maximum 1234.
  handle(ev::PriceUpdate{fx::quote("AAPL", 1, 2, 3, 0, 1000)});
  EXPECT_EQ(*state->total_volume.blocking_lock(), 1000.0);
  // Neither a quote built without a volume nor one for another symbol touches the stored 1000.
  handle(ev::PriceUpdate{fx::quote("AAPL", 1, 2, 3)});
  handle(ev::PriceUpdate{fx::quote("MSFT", 1, 2, 3, 0, 5)});
  EXPECT_EQ(*state->total_volume.blocking_lock(), 1000.0);
}

TEST_F(StreamerTest, DepthOfTheActiveSymbolGoesToMainWithOneMetricsStep) {
  set_symbol("AAPL");
  *state->total_volume.blocking_lock() = 500;
  *state->vwap.blocking_lock() = 10.5;
  ev::Depth d;
  d.symbol = "AAPL";
  // Both sides are listed best price first, so the expected best bid is 100.00 and the best ask
  // 100.02. The second bid has no per-exchange sizes and must still count as a level.
  d.bids = {{100.00, 300, {{"NSDQ", 300}}}, {99.99, 100, {}}};
  d.asks = {{100.02, 200, {{"ARCA", 200}}}};
  handle(d);
  auto sent = emitter->of_event("depth-update");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "main");
  auto json = nlohmann::json::parse(sent[0].json);
  EXPECT_EQ(json["bids"].size(), 2u);
  EXPECT_EQ(json["asks"].size(), 1u);
  EXPECT_EQ(json["best_bid"], 100.0);
  EXPECT_EQ(json["best_ask"], 100.02);
  EXPECT_EQ(json["update_count"], 0);
  // The volume and the VWAP are not part of the depth event; they come from the state values set
  // above.
  EXPECT_EQ(json["total_volume"], 500.0);
  EXPECT_EQ(json["vwap"], 10.5);
  EXPECT_EQ(json["symbol"], "AAPL");
  // The stored bid is the trace the metrics step leaves behind; without an active symbol it stays
  // unset.
  EXPECT_EQ(state->pressure_metrics.blocking_lock()->last_best_bid, 100.0);
  // Depth changes no trading state.
  EXPECT_TRUE(emitter->of_event("state-update").empty());
}

TEST_F(StreamerTest, ShortLocateNewsGoesToEveryWindow) {
  handle(ev::ShortLocateUpdate{fx::locate("L1", "GME", core::ShortLocateStatus::Pending)});
  handle(ev::ShortLocateDestinations{{"LOCA", "LOCB"}});
  handle(ev::ShortLocateDestinations{{}});
  auto sent = emitter->emissions();
  // emissions() records events of every name, so the count is only a lower bound. Index 0 is still
  // certain: the locate update is forwarded before anything else is sent for it.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].target + " " + sent[0].event, "* short-locate-update");
  EXPECT_EQ(nlohmann::json::parse(sent[0].json)["id"], "L1");
  // An empty list is forwarded as "[]" and not skipped, so a window can drop the destinations it
  // showed before.
  EXPECT_EQ(emitter->of_event("short-locate-destinations"),
            (std::vector<RecordingEmitter::Emission>{
                {"*", "short-locate-destinations", R"(["LOCA","LOCB"])"},
                {"*", "short-locate-destinations", "[]"}}));
}

TEST_F(StreamerTest, ShortLocateLinesEscapeTheServersTexts) {
  morvalen::testing::LogCapture logs{{"morvalen2::trading_cmds"}};
  // Written raw, the line break in the id would start a new log line that looks like one of the
  // streamer's own, and the escape character would reach a terminal.
  handle(ev::ShortLocateUpdate{
      fx::locate("L1\n[stream] forged", "G\x1bME", core::ShortLocateStatus::Pending)});
  handle(ev::ShortLocateDestinations{{"LOC\r\nA"}});
  const std::string t = "info|morvalen2::trading_cmds|[stream] ";
  // The doubled backslashes are C++ escapes: the log holds a backslash followed by "n" or "u001b",
  // all on one line. The raw string below likewise expects the visible characters \r\n.
  EXPECT_EQ(logs.count(t + "ShortLocateUpdate: id=L1\\n[stream] forged symbol=G\\u001bME "
                           "status=Pending"),
            1u);
  EXPECT_EQ(logs.count(t + R"(ShortLocateDestinations: ["LOC\r\nA"])"), 1u);
}

TEST_F(StreamerTest, AChangeSendsOneStateUpdateAfterTheForwarding) {
  auto journal = std::make_shared<journal::JournalQueue>();
  *state->order_log_tx.blocking_lock() = journal::JournalSender(journal);
  core::Order o = fx::order("C1", "O1", "AAPL", "WORKING");
  handle(ev::Orders{"ACC", {o}});
  EXPECT_EQ(events(), std::vector<std::string>{"main state-update"});
  auto copy = *state->trading_state.blocking_lock();
  // The text sent equals the state as it stands after the event, so the order was applied before
  // the state was written out.
  EXPECT_EQ(emitter->emissions()[0].json, core::serialize_trading_state_payload(*copy));
  journal::JournalQueue::Work held = journal->next();
  ASSERT_EQ(held.batches.size(), 1u);
  EXPECT_EQ(held.batches[0]->account_id, "ACC");
  EXPECT_EQ(held.batches[0]->orders, std::vector<core::Order>{o});
  // Settles the first batch, so that the row count at the end of the test speaks only of the
  // second event.
  journal->settle(1, std::nullopt);
  EXPECT_EQ(state->streamed_orders.load(), 1u);

  // Without a trading state the event is dropped after its forwarding.
  state->trading_state.blocking_lock()->reset();
  o.status = "FILLED";
  handle(ev::Orders{"ACC", {o}});
  // Still the one state-update from before: with no trading state there is nothing to send.
  EXPECT_EQ(events().size(), 1u);
  // The row held now is the FILLED order's. Orders reach the journal even when there is no trading
  // state to apply them to.
  EXPECT_EQ(journal->held_rows(), 1u);
}

// Each state-update of a stream is written with the orders of the one before where unchanged:
// its text is still the plain text of the state it sends.
TEST_F(StreamerTest, StateUpdatesOfAStreamAreThePlainTextsOfTheirStates) {
  core::Order a = fx::order("C1", "O1", "AAPL", "WORKING");
  core::Order b = fx::order("C2", "O2", "MSFT", "WORKING");
  core::Order c = fx::order("C3", "O3", "AAPL", "FILLED");
  core::Order b2 = b;
  b2.status = "CANCELED";
  core::Order c2 = c;
  // -0.0 compares equal to 0.0 but can be printed with its sign, so a kept text reused on plain
  // equality could be stale.
  c2.filled_quantity = -0.0;
  // Each step changes the list in another way: one status, one sign, the first order removed, the
  // order reversed with an earlier version of c back, everything removed, and one order added to
  // an empty list.
  const std::vector<std::vector<core::Order>> lists = {
      {a, b, c}, {a, b2, c}, {a, b2, c2}, {b2, c2}, {c, b2, a}, {}, {a}};
  // The answer's kept texts, as a get_trading_state of the three orders left them.
  {
    // Works on a copy of the state, so only the kept texts are prepared here and the streamer
    // still starts from the state SetUp left.
    core::AppState s = **state->trading_state.blocking_lock();
    s.orders = lists[0];
    (void)core::serialize_trading_state_payload(s, *state->answer_order_texts.blocking_lock());
  }
  for (const auto& list : lists)
    stream->push(ev::Orders{"ACC", list});
  start();
  finish_and_wait();
  const auto sent = emitter->of_event("state-update");
  // One state-update for each list, the empty one included; the comparison below relies on index i
  // of both belonging together.
  ASSERT_EQ(sent.size(), lists.size());
  // The lists differ only in their orders, so the final state with lists[i] put in stands for the
  // state at step i.
  core::AppState s = **state->trading_state.blocking_lock();
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(i);
    s.orders = lists[i];
    // This overload takes no kept texts and writes every order afresh, which makes it the
    // reference for the streamed text.
    EXPECT_EQ(sent[i].json, core::serialize_trading_state_payload(s));
  }
  // The list shrank: the answer's kept texts went with the orders.
  auto kept = state->answer_order_texts.blocking_lock();
  s.orders = lists[0];
  (void)core::serialize_trading_state_payload(s, *kept);
  // All three orders had to be written again. A text left over from the run would have been reused
  // and made the number smaller.
  EXPECT_EQ(kept->last_written(), 3u);
}

TEST_F(StreamerTest, EveryEventInTheChannelIsHandledBeforeTheEnd) {
  // The events are queued before the thread starts and the stream may be finished before the first
  // is read. The end must not overtake them: 50 prints of size 1 have to give a volume of 50.
  set_symbol("AAPL");
  for (int i = 0; i < 50; ++i)
    stream->push(print("AAPL", 1.0, 1));
  start();
  finish_and_wait();
  EXPECT_EQ(emitter->of_event("trade-update").size(), 50u);
  EXPECT_DOUBLE_EQ(*state->vwap_volume.blocking_lock(), 50);
}

TEST_F(StreamerTest, AnUnexpectedEndClearsTheBrokerAndTellsEveryWindow) {
  // Runs the same end with automatic reconnect off and on. The broker slot and the connected flag
  // are filled again each time because the previous end cleared them.
  for (bool reconnect : {false, true}) {
    emitter->clear();
    *state->broker.blocking_lock() = broker;
    *state->broker_connected.blocking_lock() = true;
    state->settings.blocking_lock()->ui.auto_reconnect = reconnect;
    start();
    finish_and_wait();
    EXPECT_EQ(state->broker.blocking_lock()->get(), nullptr);
    EXPECT_FALSE(*state->broker_connected.blocking_lock());
    // The trading state outlives the connection: only the broker and the flag are cleared.
    EXPECT_TRUE(state->trading_state.blocking_lock()->has_value());
    std::vector<RecordingEmitter::Emission> want = {
        {"*", "connection-status",
         reconnect
             ? R"({"connected":false,"account":null,"status":"Disconnected — reconnecting..."})"
             : R"j({"connected":false,"account":null,"status":"Disconnected (server closed connection)"})j"}};
    if (reconnect)
      want.push_back({"*", "auto-reconnect", "null"});
    EXPECT_EQ(emitter->emissions(), want);
    // A finished stream cannot serve the next round, so each run gets its own.
    stream = std::make_unique<FakeEventStream>();
  }
}

TEST_F(StreamerTest, AFailedStartIsAnUnexpectedEnd) {
  stream->throw_on_start("no socket");
  start();
  // Joined without finishing the stream: the failed start alone must end the thread. No
  // auto-reconnect follows, since the default settings leave it off.
  runner.join();
  EXPECT_EQ(events(), std::vector<std::string>{"* connection-status"});
  EXPECT_EQ(state->broker.blocking_lock()->get(), nullptr);
}

// Whatever the loop throws, the stream has ended: the broker is gone and every window hears
// of it, with the cause in the log.
TEST_F(StreamerTest, ALoopThatThrowsEndsWithTheDisconnectNotice) {
  struct Case {
    std::string name;
    std::exception_ptr error;
    bool reconnect;
    std::string cause;
  };
  // The causes cover what a handler can catch: a system_error whose text comes from the error
  // code, a bad_alloc with only its type name, and a thrown int that has no what() at all.
  const std::vector<Case> cases = {
      {"refused thread",
       std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category())), true,
       "Resource temporarily unavailable"},
      {"no memory", std::make_exception_ptr(std::bad_alloc()), false, "std::bad_alloc"},
      {"not a standard exception", std::make_exception_ptr(7), true, "unknown exception"},
  };
  set_symbol("AAPL");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    morvalen::testing::LogCapture logs{{"morvalen2::trading_cmds"}};
    emitter->clear();
    // The error is thrown while the print is being forwarded, in the middle of handling an event
    // and not while waiting for one.
    emitter->throw_on("trade-update", c.error);
    *state->broker.blocking_lock() = broker;
    *state->broker_connected.blocking_lock() = true;
    state->settings.blocking_lock()->ui.auto_reconnect = c.reconnect;
    // The first print adds its size to the volume before its emission throws; the second would
    // raise the volume to 2 if the loop went on. The volume is therefore expected to be 1, and is
    // set back to 0 for the next case.
    stream->push(print("AAPL", 1.0, 1));
    stream->push(print("AAPL", 2.0, 1));
    start();
    runner.join();  // ends by itself: the stream is never finished
    std::vector<RecordingEmitter::Emission> want = {
        {"*", "connection-status",
         c.reconnect
             ? R"({"connected":false,"account":null,"status":"Disconnected — reconnecting..."})"
             : R"j({"connected":false,"account":null,"status":"Disconnected (server closed connection)"})j"}};
    if (c.reconnect)
      want.push_back({"*", "auto-reconnect", "null"});
    EXPECT_EQ(emitter->emissions(), want);
    EXPECT_EQ(state->broker.blocking_lock()->get(), nullptr);
    EXPECT_FALSE(*state->broker_connected.blocking_lock());
    // Nothing after the failing event was handled.
    EXPECT_DOUBLE_EQ(*state->vwap_volume.blocking_lock(), 1);
    const std::vector<std::string> lines = logs.lines();
    // Gives the index of the first log line containing the text, or -1. Comparing indexes checks
    // presence and order at once: the cause, then the thread's exit, then the disconnect.
    auto at = [&](const std::string& part) {
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos)
          return static_cast<int>(i);
      return -1;
    };
    const int failed =
        at("error|morvalen2::trading_cmds|[diag/stream] streamer failed: " + c.cause);
    // The trailing space belongs to the match: without it iter=10 would pass as well.
    const int exiting = at("|[diag/stream] streamer thread exiting iter=1 ");
    const int lost =
        at("warning|morvalen2::trading_cmds|[diag/stream] unexpected broker disconnect");
    EXPECT_GE(failed, 0);
    EXPECT_GT(exiting, failed);
    EXPECT_GT(lost, exiting);
    EXPECT_TRUE(stream->wait_ended());  // the receiver was let go
    *state->vwap_volume.blocking_lock() = 0;
    *state->vwap_notional.blocking_lock() = 0;
    stream = std::make_unique<FakeEventStream>();
  }
}

TEST_F(StreamerTest, ARequestedStopSendsNothingAndDropsTheEventInHand) {
  start();
  // Waiting for the start makes sure the flag is raised on a loop already running, not before the
  // thread got going.
  ASSERT_TRUE(stream->wait_started());
  *state->disconnect_requested.blocking_lock() = true;
  set_symbol("AAPL");
  stream->push(print("AAPL", 1.0, 1));
  runner.join();  // the flag is seen at the next event or time-out
  EXPECT_TRUE(emitter->emissions().empty());
  // After a requested stop the streamer leaves the broker slot as it is, unlike after an
  // unexpected end.
  EXPECT_EQ(state->broker.blocking_lock()->get(), broker.get());
  EXPECT_TRUE(eventually([&] { return stream->wait_ended(std::chrono::milliseconds(1)); }));
}

TEST_F(StreamerTest, AStreamerOfAnOlderConnectionLeavesTheNewOneAlone) {
  start();
  ASSERT_TRUE(stream->wait_started());
  auto newer = std::make_shared<FakeBroker>();
  {
    // The counter and the handle change under one lock, so whoever holds it sees a generation that
    // fits the broker in the slot.
    auto slot = state->broker.blocking_lock();
    ++state->broker_generation;
    *slot = newer;
  }
  set_symbol("AAPL");
  stream->push(print("AAPL", 1.0, 1));
  // The stream also ends here without a requested stop. For the current generation that would
  // clear the broker and notify every window; an older one must do neither.
  stream->finish();
  runner.join();
  EXPECT_TRUE(emitter->emissions().empty());
  EXPECT_EQ(state->broker.blocking_lock()->get(), newer.get());
  EXPECT_TRUE(*state->broker_connected.blocking_lock());
  EXPECT_EQ(*state->vwap_volume.blocking_lock(), 0.0);
}

}  // namespace
}  // namespace morvalen::app::trading::test
