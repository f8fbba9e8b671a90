// connect_broker, disconnect_broker and the refresh with fake brokers, fake event streams, the
// recording emitter and a real order journal in a private settings folder.

#include "app/trading/lifecycle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <system_error>

#include "app/journal/session_orders.hpp"
#include "app/payloads/payloads.hpp"
#include "app/trading/refresh.hpp"
#include "app/trading/streamer.hpp"
#include "app/trading/tests/trading_fixture.hpp"
#include "core/credentials/credentials.hpp"
#include "core/state/app_state_json.hpp"
#include "core/state/tests/fixtures.hpp"
#include "platform/rt/spawn.hpp"
#include "testing/fake_depth/log_capture.hpp"

namespace morvalen::app::trading::test {
namespace {

namespace ev = core::broker_event;
namespace fx = core::fixtures;
using Emission = RecordingEmitter::Emission;

class LifecycleTest : public TradingTest {
 protected:
  // Drives the connect to its end before returning, so a test can check state and emissions
  // straight after the call.
  Result<void> connect() { return run(connect_broker(ctx)); }
  Result<void> disconnect() { return run(disconnect_broker(ctx)); }
  // Puts the key in the keyring entry that the connect looks in when an IBKR tunnel is asked for.
  // A key put here shows up again in the recorded tunnel call.
  void put_api_key(std::string key) {
    store.put(
        *keyring::open_entry(std::string(core::kApiKeyService), std::string(core::kApiKeyUser)),
        std::move(key));
  }
  std::size_t count(const std::string& event) { return emitter->of_event(event).size(); }
  // The stored trading state as the page would receive it.
  std::string stored_state() {
    // The lock guards an optional: the first star reaches the optional, the second the state
    // inside it. "none" is not JSON, so a missing state can never compare equal to a serialized
    // one.
    auto app = state->trading_state.blocking_lock();
    return *app ? core::serialize_trading_state_payload(**app) : "none";
  }
};

// Compares the whole emission list at once, so an extra, missing or reordered emission fails the
// test as surely as a wrong payload.
TEST_F(LifecycleTest, AConnectAnnouncesStoresReplaysRefreshesAndStreams) {
  FakeConnection& c = script_connection();
  c.seeded.current_account = fx::account("ACC");
  c.seeded.accounts = {fx::account("ACC")};
  auto r1 = fx::locate("L1", "GME", core::ShortLocateStatus::Pending);
  auto r2 = fx::quoted_locate("L2", "AMC");
  c.seeded.short_locate_requests = {r1, r2};
  c.seeded.short_locate_destinations = {"LOCA", "LOCB"};
  core::Position p = fx::position("ACC", "101", 5);
  core::Order o = fx::order("C1", "O1", "AAPL", "WORKING");
  c.broker->script.get_positions.always(std::vector<core::Position>{p});
  c.broker->script.get_orders.always(std::vector<core::Order>{o});
  // The seeded state, broker and stream are copied before the connect, so the checks below do not
  // depend on what becomes of the scripted connection that c refers to.
  core::AppState seeded = c.seeded;
  auto broker = c.broker;
  auto stream = c.stream;

  ASSERT_TRUE(connect());

  // Builds the expected state the way the refresh should reach it: the seeded state with the
  // broker's positions and orders applied as events for the current account.
  core::AppState refreshed = seeded;
  refreshed.apply_event(ev::Positions{"ACC", {p}});
  refreshed.apply_event(ev::Orders{"ACC", {o}});
  // The status comes first, then the seeded state, one update for each locate and the
  // destinations. The refresh follows with its own state update, so the page has something to show
  // before the broker's lists arrive.
  EXPECT_EQ(emitter->emissions(),
            (std::vector<Emission>{
                {"*", "connection-status",
                 R"({"connected":true,"account":"ACC","status":"dxTrade: Connected"})"},
                {"main", "state-update", core::serialize_trading_state_payload(seeded)},
                {"*", "short-locate-update", core::serialize_short_locate_request(r1)},
                {"*", "short-locate-update", core::serialize_short_locate_request(r2)},
                {"*", "short-locate-destinations", R"(["LOCA","LOCB"])"},
                {"main", "state-update", core::serialize_trading_state_payload(refreshed)}}));

  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].tui.refresh_ms, 100u);
  EXPECT_FALSE(configs[0].tui.debug_log);
  EXPECT_EQ(configs[0].hotkeys, core::default_hotkeys());
  EXPECT_EQ(state->broker.blocking_lock()->get(), broker.get());
  EXPECT_TRUE(*state->broker_connected.blocking_lock());
  EXPECT_FALSE(*state->disconnect_requested.blocking_lock());
  EXPECT_TRUE(state->order_log_tx.blocking_lock()->has_value());
  EXPECT_TRUE(state->streamer_handle.blocking_lock()->has_value());
  EXPECT_EQ(stored_state(), core::serialize_trading_state_payload(refreshed));
  EXPECT_TRUE(stream->wait_started());
  // The two arguments are the start and end of the history window. They are compared as numbers,
  // because text would compare digit by digit.
  auto history = broker->calls_of("request_order_history");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_LT(std::stoll(history[0].args[0]), std::stoll(history[0].args[1]));

  // The stream now feeds the state.
  stream->push(ev::Positions{"ACC", {}});
  // The connect itself accounts for two state updates, the seeded and the refreshed state, so the
  // third can only come from the pushed event.
  ASSERT_TRUE(eventually([&] { return count("state-update") == 3; }));
}

// The two state updates are the seeded state and the refreshed one. Nothing stands between them,
// since no locates or destinations were scripted, and the account is null because no current
// account was seeded.
TEST_F(LifecycleTest, AnIbkrConnectIsNamedSoAndAStateWithoutLocatesReplaysNothing) {
  script_connection();
  state->settings.blocking_lock()->broker.broker_type = core::BrokerType::Ibkr;
  ASSERT_TRUE(connect());
  EXPECT_EQ(events(), (std::vector<std::string>{"* connection-status", "main state-update",
                                                "main state-update"}));
  EXPECT_EQ(emitter->emissions()[0].json,
            R"({"connected":true,"account":null,"status":"IBKR: Connected"})");
}

TEST_F(LifecycleTest, AFailedConnectChangesNothingAndSendsNothing) {
  // The broker error supplies "login failed: bad password" and the connect puts "Connection
  // failed: " before it, which gives the full text expected below.
  connect_error = core::BrokerError::login("bad password");
  auto r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Connection failed: login failed: bad password");
  EXPECT_TRUE(emitter->emissions().empty());
  EXPECT_EQ(state->broker.blocking_lock()->get(), nullptr);
  EXPECT_FALSE(*state->broker_connected.blocking_lock());
  EXPECT_FALSE(state->trading_state.blocking_lock()->has_value());
}

// The broker is already connected when the journal's path turns out to be unknown, so the connect
// has to undo that itself. Without the disconnect call a live session would remain that the state
// holds no pointer to.
TEST_F(LifecycleTest, WithoutASettingsFolderTheConnectFailsAndDisconnectsTheBroker) {
  auto broker = script_connection().broker;
  // Both variables go, because the settings folder can be derived from either one.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  auto r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to determine DB path");
  EXPECT_EQ(broker->call_count("disconnect"), 1u);
  EXPECT_EQ(state->broker.blocking_lock()->get(), nullptr);
  EXPECT_TRUE(emitter->emissions().empty());
}

TEST_F(LifecycleTest, TheBrokerTunnelIsForIbkrOnly) {
  // DXtrade: no tunnel and no key needed.
  state->settings.blocking_lock()->l2.broker_tunnel = true;
  // Only one connection is scripted for the first three connects: the two that follow fail before
  // they ask for a broker.
  script_connection();
  ASSERT_TRUE(connect());
  EXPECT_TRUE(tunnel_calls.empty());
  ASSERT_TRUE(disconnect());

  // IBKR without a key: refused before any broker call.
  state->settings.blocking_lock()->broker.broker_type = core::BrokerType::Ibkr;
  // The address the user set. It is checked again at the end, to show that the tunnel's address
  // never leaks into the settings.
  state->settings.blocking_lock()->broker.gateway_address = "10.1.1.1:4001";
  emitter->clear();
  auto r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "API key required for broker tunnel");
  // The one recorded config is still that of the DXtrade connect, which shows the refusal came
  // before the broker was built.
  EXPECT_EQ(configs.size(), 1u);
  EXPECT_TRUE(emitter->emissions().empty());

  // A tunnel that cannot start.
  put_api_key("k-1");
  // The key is now present, so the connect gets past the key check and fails at the tunnel
  // instead. Again no config is recorded.
  tunnel_error = "Failed to bind tunnel listener";
  r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Broker tunnel failed: Failed to bind tunnel listener");
  EXPECT_EQ(configs.size(), 1u);

  // With a tunnel the connect goes to its loopback address; the settings keep theirs.
  tunnel_error.reset();
  // The earlier failures left nothing behind that blocks a new attempt: the same settings connect
  // once the tunnel can start.
  script_connection();
  ASSERT_TRUE(connect());
  // The DXtrade connect left configs[0] and the two refused attempts left none, so this connect is
  // configs[1].
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[1].broker.gateway_address, "127.0.0.1:53017");
  EXPECT_EQ(state->settings.blocking_lock()->broker.gateway_address, "10.1.1.1:4001");
  // The fake records each tunnel start as the URL, the key and the broker's name, joined by
  // spaces.
  EXPECT_EQ(tunnel_calls.back(), std::string(core::kDefaultL2QuicUrl) + " k-1 ibkr");
  // The tunnel has to live as long as the connection. Its stop signal is still false here and
  // turns true only through the disconnect, which also empties the stored shutdown handle.
  EXPECT_FALSE(tunnel_stop.borrow());
  ASSERT_TRUE(disconnect());
  EXPECT_TRUE(tunnel_stop.borrow());
  EXPECT_FALSE(state->broker_tunnel_shutdown.blocking_lock()->has_value());
}

// The request is noted and the status sent even with no broker to disconnect, so a page that shows
// an outdated status is put right.
TEST_F(LifecycleTest, DisconnectWithoutAConnectionStillTellsEveryWindow) {
  ASSERT_TRUE(disconnect());
  EXPECT_EQ(
      emitter->emissions(),
      (std::vector<Emission>{{"*", "connection-status",
                              R"({"connected":false,"account":null,"status":"Disconnected"})"}}));
  EXPECT_TRUE(*state->disconnect_requested.blocking_lock());
}

// Disconnecting drops the broker, the streamer handle and the journal sender, but the positions
// and orders last seen stay for the page to show.
TEST_F(LifecycleTest, DisconnectStopsTheStreamerAndKeepsTheTradingState) {
  FakeConnection& c = script_connection();
  c.seeded.current_account = fx::account("ACC");
  auto broker = c.broker;
  auto stream = c.stream;
  ASSERT_TRUE(connect());
  ASSERT_TRUE(stream->wait_started());
  // Taken once the streamer runs and with no event pushed, so any difference after the disconnect
  // would be the disconnect's doing.
  auto kept = stored_state();
  emitter->clear();

  ASSERT_TRUE(disconnect());
  EXPECT_EQ(broker->call_count("disconnect"), 1u);
  EXPECT_EQ(state->broker.blocking_lock()->get(), nullptr);
  EXPECT_FALSE(*state->broker_connected.blocking_lock());
  EXPECT_FALSE(state->streamer_handle.blocking_lock()->has_value());
  EXPECT_FALSE(state->order_log_tx.blocking_lock()->has_value());
  EXPECT_EQ(stored_state(), kept);
  // The streamer ended within the wait and let go of the stream.
  EXPECT_TRUE(stream->wait_ended());
  EXPECT_TRUE(stream->receiver_was_gone());
  // Exactly one status: the streamer that was told to stop must not also report a lost broker.
  EXPECT_EQ(events(), std::vector<std::string>{"* connection-status"});
  EXPECT_EQ(emitter->emissions()[0].json,
            R"({"connected":false,"account":null,"status":"Disconnected"})");
}

// The streamer notices a stop only between waits, so with 6 s per wait and 50 ms allowed for
// stopping, the disconnect has to return without it.
TEST_F(LifecycleTest, DisconnectGoesOnWhenTheStreamerOutlastsTheWait) {
  // A wait far longer than the disconnect takes even on a busy machine: the disconnect is back
  // while the streamer still waits.
  state->timings.event_wait = std::chrono::seconds(6);
  state->timings.streamer_stop_wait = std::chrono::milliseconds(50);
  auto stream = script_connection().stream;
  ASSERT_TRUE(connect());
  ASSERT_TRUE(stream->wait_started());
  ASSERT_TRUE(disconnect());
  // A wait of zero only asks whether the stream has ended. If the disconnect had waited for the
  // streamer, it would have ended by now and this check would fail.
  EXPECT_FALSE(stream->wait_ended(std::chrono::milliseconds(0)));
  // It leaves at the end of its current wait, quietly.
  EXPECT_TRUE(stream->wait_ended(std::chrono::seconds(30)));
  // The first three events belong to the connect and the last to the disconnect. The streamer's
  // late end adds no second disconnected status and no request to reconnect.
  EXPECT_EQ(events(), (std::vector<std::string>{"* connection-status", "main state-update",
                                                "main state-update", "* connection-status"}));
}

// Nobody asked for this disconnect, so the streamer itself clears the broker and the connected
// flag. The setting decides the status text and whether the page is asked to reconnect.
TEST_F(LifecycleTest, AStreamThatEndsByItselfReportsTheLostBroker) {
  // Both passes share one state, so the second also shows that a connect works after a broker was
  // lost.
  for (bool reconnect : {false, true}) {
    state->settings.blocking_lock()->ui.auto_reconnect = reconnect;
    auto stream = script_connection().stream;
    ASSERT_TRUE(connect());
    emitter->clear();
    stream->finish();
    ASSERT_TRUE(eventually([&] { return count("connection-status") == 1; }));
    // The request to reconnect follows the status as a separate emission from the streamer, so
    // seeing the status does not mean that the request has been sent.
    if (reconnect) {
      ASSERT_TRUE(eventually([&] { return count("auto-reconnect") == 1; }));
    }
    EXPECT_EQ(
        nlohmann::json::parse(emitter->of_event("connection-status")[0].json)["status"],
        reconnect ? "Disconnected — reconnecting..." : "Disconnected (server closed connection)");
    EXPECT_EQ(state->broker.blocking_lock()->get(), nullptr);
    EXPECT_FALSE(*state->broker_connected.blocking_lock());
  }
}

// A streamer that throws has lost its stream: the page is told and asked to reconnect, and
// the connect it answers with streams again.
TEST_F(LifecycleTest, AStreamerThatThrowsIsReportedAndTheReconnectStreamsAgain) {
  state->settings.blocking_lock()->ui.auto_reconnect = true;
  *state->l2_symbol.blocking_lock() = "AAPL";
  FakeConnection& first = script_connection();
  first.seeded.current_account = fx::account("ACC");
  auto lost = first.stream;
  ASSERT_TRUE(connect());
  emitter->clear();
  // The failure is set on the emitter, so the exception starts inside the streamer while it
  // handles an event, not in the stream. The connect is over by then and is not affected.
  emitter->throw_on("trade-update",
                    std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category())));
  // The trade carries the symbol set as l2_symbol above, so handling it leads to a "trade-update"
  // and with that to the exception.
  lost->push(ev::Trades{"AAPL", "NSDQ", 0, 1.0, 1});
  ASSERT_TRUE(eventually([&] { return count("auto-reconnect") == 1; }, std::chrono::seconds(20)));
  // The status goes out before the request to reconnect. The update that threw is not in the list.
  EXPECT_EQ(emitter->emissions(),
            (std::vector<Emission>{
                {"*", "connection-status",
                 R"({"connected":false,"account":null,"status":"Disconnected — reconnecting..."})"},
                {"*", "auto-reconnect", "null"}}));
  EXPECT_EQ(state->broker.blocking_lock()->get(), nullptr);
  EXPECT_TRUE(lost->wait_ended(std::chrono::seconds(20)));

  // Lifts the failure before the second connect, so the new streamer does not run into the same
  // exception.
  emitter->clear_failure();
  FakeConnection& second = script_connection();
  second.seeded.current_account = fx::account("ACC");
  auto again = second.stream;
  ASSERT_TRUE(connect());
  EXPECT_TRUE(*state->broker_connected.blocking_lock());
  emitter->clear();
  // The emissions were cleared after the connect and no orders were scripted for the refresh, so
  // this update and the one order in the state come from the new stream.
  again->push(ev::Orders{"ACC", {fx::order("C1", "O1", "AAPL", "WORKING")}});
  ASSERT_TRUE(eventually([&] { return count("state-update") == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ((*state->trading_state.blocking_lock())->orders.size(), 1u);
}

// Each connect makes the streamer before it outdated. An outdated streamer must end without
// touching the state, or it would clear the broker that replaced its own.
TEST_F(LifecycleTest, AQuickReconnectLeavesTheOlderStreamerNothingToSay) {
  // Both connections are scripted before either connect and are used in that order. The second is
  // copied whole, because its broker and its stream are both checked later.
  auto first = script_connection().stream;
  auto second = script_connection();
  ASSERT_TRUE(connect());
  // There is no disconnect in between: the second connect replaces a connection that is still
  // live.
  ASSERT_TRUE(connect());
  // The first streamer sees it is no longer current and lets go of its stream.
  ASSERT_TRUE(first->wait_ended());
  EXPECT_TRUE(first->receiver_was_gone());
  EXPECT_EQ(state->broker.blocking_lock()->get(), second.broker.get());
  EXPECT_TRUE(*state->broker_connected.blocking_lock());
  // The latest status still says connected, so the first streamer's end was not reported as a lost
  // broker.
  EXPECT_EQ(nlohmann::json::parse(emitter->of_event("connection-status").back().json)["connected"],
            true);

  // Its end after a disconnect and a new connect changes nothing either.
  auto third = script_connection();
  // The same check by the other route, where the disconnect had already asked the second streamer
  // to stop before the third connection took its place.
  ASSERT_TRUE(disconnect());
  ASSERT_TRUE(connect());
  ASSERT_TRUE(second.stream->wait_ended());
  EXPECT_EQ(state->broker.blocking_lock()->get(), third.broker.get());
  EXPECT_TRUE(*state->broker_connected.blocking_lock());
  EXPECT_TRUE(second.stream->receiver_was_gone());
  // The emitter is never cleared in this test, so the count covers all three connections.
  EXPECT_EQ(count("auto-reconnect"), 0u);
}

// The journal appends and does not update: O2 appears once as WORKING and once as FILLED. O1 comes
// from the refresh during the connect and the O2 rows from the stream, so both sources reach the
// file.
TEST_F(LifecycleTest, TheJournalKeepsEveryOrderOfTheConnection) {
  FakeConnection& c = script_connection();
  core::Order o1 = fx::order("C1", "O1", "AAPL", "WORKING");
  core::Order o2 = fx::order("C2", "O2", "MSFT", "WORKING");
  core::Order o3 = fx::order("C2", "O2", "MSFT", "FILLED");
  c.broker->script.get_orders.always(std::vector<core::Order>{o1});
  auto stream = c.stream;
  ASSERT_TRUE(connect());
  stream->push(ev::Orders{"", {o2}});
  stream->push(ev::Orders{"", {o3}});
  // A drained stream shows only that the events were taken from it. The counter reaching 2 shows
  // that the streamer has handled both, so the disconnect cannot cut one off.
  ASSERT_TRUE(stream->wait_drained());
  ASSERT_TRUE(eventually([&] { return state->streamed_orders.load() == 2; }));
  ASSERT_TRUE(disconnect());
  // The writer has to finish before the file is read; otherwise rows still in the queue would be
  // missing.
  EXPECT_TRUE(shutdown_order_journal(*state));

  auto stored = journal::read_session_orders_at(journal_path().string());
  ASSERT_TRUE(stored) << stored.error();
  std::vector<std::string> statuses;
  for (const auto& o : *stored)
    statuses.push_back(*o.order_id + " " + *o.status);
  // Sorted, so the check does not depend on the order in which the rows are read back.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"O1 WORKING", "O2 FILLED", "O2 WORKING"}));
}

TEST_F(LifecycleTest, TheExitStopsARunningJournal) {
  // A generous limit, so that a slow machine does not fail the real stop. It also gives the last
  // check its meaning: a second call that waited out the limit would take 30 s, well over the 10 s
  // allowed.
  state->timings.journal_join_wait = std::chrono::seconds(30);
  EXPECT_TRUE(shutdown_order_journal(*state));  // none running
  script_connection();
  ASSERT_TRUE(connect());
  EXPECT_TRUE(shutdown_order_journal(*state));
  EXPECT_FALSE(state->order_log_tx.blocking_lock()->has_value());
  EXPECT_FALSE(state->order_log_finished.blocking_lock()->has_value());
  // Once stopped there is nothing left to wait for.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(shutdown_order_journal(*state));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The exit waits at most journal_join_wait in all, whatever holds it up, then gives up.
TEST_F(LifecycleTest, TheExitsWaitForTheJournalIsBounded) {
  using namespace std::chrono_literals;
  state->timings.journal_join_wait = 150ms;
  // Returns whether the journal finished and checks that the call used up its limit. The lower
  // bound is 10 ms under the 150 ms limit, which leaves room for timer rounding.
  auto within_limit = [&] {
    auto start = std::chrono::steady_clock::now();
    bool finished = shutdown_order_journal(*state);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 140ms);
    EXPECT_LT(took, 15s);  // only a wait with no bound gets here
    return finished;
  };

  // A journal thread that never finishes writing: the exit leaves it with the rows it holds.
  std::promise<void> never;
  *state->order_log_finished.blocking_lock() = never.get_future().share();
  {
    morvalen::testing::LogCapture logs{{"morvalen2::trading_cmds"}};
    // No thread reads this queue, so the one push of two orders stays in it. That is where the "2
    // rows unwritten" in the expected warning comes from.
    auto queue = std::make_shared<journal::JournalQueue>();
    *state->order_log_tx.blocking_lock() = journal::JournalSender(queue);
    queue->push(
        "A", {fx::order("C1", "O1", "AAPL", "WORKING"), fx::order("C2", "O2", "AAPL", "WORKING")});
    EXPECT_FALSE(within_limit());
    EXPECT_EQ(
        logs.count("warning|morvalen2::trading_cmds|order journal: still writing after 150 ms; "
                   "exiting without it, 2 rows unwritten"),
        1u);
  }

  // A sender held by someone else for longer than the limit.
  {
    // The test holds the lock during the call, so a shutdown that locked without a limit would
    // hang here. The time spent on the lock has to count against the limit too.
    auto held = state->order_log_tx.blocking_lock();
    EXPECT_FALSE(within_limit());
  }
  {
    // The same for the second lock the shutdown needs, the one around the finished signal.
    auto held = state->order_log_finished.blocking_lock();
    EXPECT_FALSE(within_limit());
  }
  // Makes the shared future ready with a value. Destroying the promise unset would leave a
  // broken_promise exception for anyone who still asks the future.
  never.set_value();
}

// ---- refresh ----------------------------------------------------------------------------

class RefreshTest : public LifecycleTest {
 protected:
  // Sets the broker and the state directly instead of connecting, so no streamer runs and no
  // connect emissions come first. The tests see only what the refresh and their own events cause.
  std::shared_ptr<FakeBroker> install(std::string name, core::AppState app) {
    auto broker = std::make_shared<FakeBroker>(std::move(name));
    *state->broker.blocking_lock() = broker;
    *state->trading_state.blocking_lock() = std::move(app);
    return broker;
  }
};

// A state alone is not enough to send an update: with no broker to ask, the refresh succeeds
// silently.
TEST_F(RefreshTest, WithoutABrokerNothingHappens) {
  *state->trading_state.blocking_lock() = core::AppState::new_state();
  ASSERT_TRUE(run(refresh(ctx)));
  EXPECT_TRUE(emitter->emissions().empty());
}

// Each of the three calls fails on its own and gets its own line, so one failure does not stop the
// next call. The refresh still reports success, and the page gets the state it already had.
TEST_F(RefreshTest, FailedCallsStillSendTheUnchangedState) {
  core::AppState app;
  app.positions = {fx::position("", "7", 1)};
  auto broker = install("fake", app);
  broker->script.get_positions.always(err(core::BrokerError::http("down")));
  broker->script.get_orders.always(err(core::BrokerError::http("down")));
  broker->script.request_order_history.always(err(core::BrokerError::http("down")));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run(refresh(ctx)));
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors,
            "[refresh] get_positions failed: HTTP error: down\n"
            "[refresh] get_orders failed: HTTP error: down\n"
            "[refresh] request_order_history failed: HTTP error: down\n");
  EXPECT_EQ(emitter->emissions(),
            (std::vector<Emission>{
                {"main", "state-update", core::serialize_trading_state_payload(app)}}));
}

TEST_F(RefreshTest, AFailedTaskIsWrittenWithTheRuntimesTextAndSendsNothing) {
  auto broker = install("fake", core::AppState{});
  // An exception, unlike the error results above, ends the whole task: one line is written, the
  // remaining calls leave no line and no state is sent.
  broker->script.get_positions.then_throw("pool died");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run(refresh(ctx)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[refresh] task join error: pool died\n");
  EXPECT_TRUE(emitter->emissions().empty());
}

// Freshness is judged per list. The streamed positions beat the answer that was under way, while
// the orders, for which nothing was streamed, are taken from the answer.
TEST_F(RefreshTest, AStreamedListNewerThanTheAnswerWins) {
  core::AppState app;
  app.current_account = fx::account("ACC");
  auto broker = install("ibkr", app);
  core::Position old_answer = fx::position("ACC", "1", 1);
  core::Position streamed = fx::position("ACC", "2", 2);
  core::Order order = fx::order("C", "O", "AAPL", "WORKING");
  broker->script.get_positions.always(std::vector<core::Position>{old_answer});
  broker->script.get_orders.always(std::vector<core::Order>{order});
  broker->hold("get_positions");
  auto task = rt::spawn(runtime, refresh(ctx));
  // The event may go in only once the call is under way. Sent earlier, it would come before the
  // refresh, and the broker's answer would rightly count as the newer list.
  ASSERT_TRUE(broker->wait_for_calls("get_positions", 1));
  handle_broker_event(ctx, ev::Positions{"ACC", {streamed}});
  broker->release("get_positions");
  ASSERT_TRUE(task.wait_for(std::chrono::seconds(30)));
  auto now = *state->trading_state.blocking_lock();
  EXPECT_EQ(now->positions, std::vector<core::Position>{streamed});
  EXPECT_EQ(now->orders, std::vector<core::Order>{order});
}

// A switch while the broker answers: the old account's lists must not land under the new one.
TEST_F(RefreshTest, ListsOfAnAccountNoLongerCurrentAreDropped) {
  core::AppState app;
  app.accounts = {fx::account("A"), fx::account("B")};
  app.current_account = fx::account("A");
  auto broker = install("ibkr", app);
  broker->script.get_positions.always(std::vector<core::Position>{fx::position("A", "1", 5)});
  broker->script.get_orders.always(
      std::vector<core::Order>{fx::order("C", "O", "AAPL", "WORKING")});
  broker->hold("get_positions");
  ::testing::internal::CaptureStderr();
  auto task = rt::spawn(runtime, refresh(ctx));
  ASSERT_TRUE(broker->wait_for_calls("get_positions", 1));
  // The switch lands while the answer for A is held back, so the refresh began under A and
  // finishes under B.
  handle_broker_event(ctx, ev::AccountSwitched{"B"});
  broker->release("get_positions");
  ASSERT_TRUE(task.wait_for(std::chrono::seconds(30)));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // Searched for, not compared whole, so other lines on standard error do not matter here.
  EXPECT_NE(errors.find("[refresh] lists for account \"A\" dropped: the current account is now "
                        "\"B\"\n"),
            std::string::npos)
      << errors;
  auto now = *state->trading_state.blocking_lock();
  EXPECT_EQ(now->current_account_id(), "B");
  EXPECT_TRUE(now->positions.empty());
  EXPECT_TRUE(now->orders.empty());
  // The page still gets the state as it stands.
  ASSERT_FALSE(emitter->emissions().empty());
  // Only the last emission is checked, as handling the switch may send emissions of its own.
  EXPECT_EQ(emitter->emissions().back().event, "state-update");
}

// The server's texts (error messages, account ids) reach standard error escaped and bounded:
// none can forge a "[refresh]" line or send a terminal escape.
TEST_F(RefreshTest, TheServersTextIsEscapedAndBoundedInEveryLine) {
  core::AppState app;
  // The first id carries a line break followed by a false "[refresh]" prefix, the second a
  // terminal escape. Both appear in the line about the dropped lists.
  app.accounts = {fx::account("A\n[refresh] forged"), fx::account("B\x1b[2J")};
  app.current_account = fx::account("A\n[refresh] forged");
  auto broker = install("ibkr", app);
  broker->script.get_positions.always(err(core::BrokerError::http("down\r\n\x1b]0;t\x07")));
  // The orders call succeeds with an empty list, so it writes no line and the expected text has
  // only two failures.
  broker->script.get_orders.always(std::vector<core::Order>{});
  broker->script.request_order_history.always(err(core::BrokerError::http(std::string(5000, 'z'))));
  broker->hold("get_positions");
  ::testing::internal::CaptureStderr();
  auto task = rt::spawn(runtime, refresh(ctx));
  ASSERT_TRUE(broker->wait_for_calls("get_positions", 1));
  handle_broker_event(ctx, ev::AccountSwitched{"B\x1b[2J"});
  broker->release("get_positions");
  ASSERT_TRUE(task.wait_for(std::chrono::seconds(30)));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  const std::string history_head = "[refresh] request_order_history failed: HTTP error: ";
  // The 4096-byte bound covers the head as well as the message. The head takes 52 bytes, so 4044
  // of the 5000 z's are kept and the line ends with "956 bytes left out".
  EXPECT_EQ(errors, "[refresh] get_positions failed: HTTP error: down\\r\\n\\u001b]0;t\\u0007\n" +
                        history_head + std::string(4096 - history_head.size(), 'z') + "...[" +
                        std::to_string(5000 - (4096 - history_head.size())) + " bytes left out]\n" +
                        "[refresh] lists for account \"A\\n[refresh] forged\" dropped: the current "
                        "account is now \"B\\u001b[2J\"\n");
}

}  // namespace
}  // namespace morvalen::app::trading::test
