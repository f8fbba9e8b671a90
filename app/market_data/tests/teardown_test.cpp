/*
 * Checks what teardown_l2_session and disconnect_l2 leave in the back-end state, what they ask of
 * the broker and which event goes out. Running fills the state with live tasks, their stop
 * senders, a command sender and figures; a test then runs the command on the fixture's runtime and
 * expect_torn_down inspects the result. run() blocks the test thread until the command returns, so
 * the tests that look at a command halfway use start() and hold a broker call or a lock. The
 * symbol is left out of expect_torn_down because it has to survive a teardown.
 */
#include <gtest/gtest.h>

#include "app/market_data/teardown.hpp"
#include "app/market_data/tests/market_fixture.hpp"

namespace morvalen::app::market_data {
namespace {

using boost::asio::awaitable;
using std::chrono::milliseconds;
using testing::BrokerCall;

// A task that runs until its signal says stop, counting how it ended.
awaitable<void> waiting_task(ShutdownReceiver stop, std::shared_ptr<std::atomic<int>> ended) {
  // The counter goes up after the loop, so a task cut off while suspended in changed() would not
  // be counted. That is what lets a test tell a signalled end from an abort.
  for (;;) {
    const bool alive = co_await stop.changed();
    // A false result from changed() ends the loop as well, without reading the value.
    if (!alive || stop.borrow())
      break;
  }
  ++*ended;
}

// Fills the state with a running connection: every handle, every figure.
struct Running {
  rt::Watch<bool> shutdown{false};
  // These copies of the receivers stay with the test, so it can still read the last value sent
  // after the senders have moved into the state. They are initialised from the watches above and
  // have to be declared after them.
  ShutdownReceiver shutdown_seen = shutdown.rx;
  rt::Watch<bool> aux{false};
  ShutdownReceiver aux_seen = aux.rx;
  brellix::ItemChannel<brellix::DepthCommand> commands = brellix::new_depth_command_channel();
  // Shared with the tasks, because a Running declared after the fixture is destroyed before the
  // fixture shuts the runtime down.
  std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);

  // Can be called once per Running: the command sender and both stop senders are moved into the
  // state. The depth task and the l2_task_handles slots listen to shutdown, while the luld task
  // listens to aux, so a teardown has to signal both to end them all.
  void install(MarketFixture& f) {
    auto& s = *f.state;
    *s.l2_symbol.blocking_lock() = "AAPL";
    *s.l2_stream_live.blocking_lock() = true;
    *s.l2_status.blocking_lock() = L2Status{"AAPL", "quic", "l2"};
    *s.depth_command_tx.blocking_lock() = std::move(commands.tx);
    *s.depth_task.blocking_lock() = rt::spawn(f.runtime, waiting_task(shutdown.rx, ended));
    for (auto& slot : *s.l2_task_handles.blocking_lock())
      slot = rt::spawn(f.runtime, waiting_task(shutdown.rx, ended));
    *s.luld_task.blocking_lock() = rt::spawn(f.runtime, waiting_task(aux.rx, ended));
    *s.l2_shutdown.blocking_lock() = std::move(shutdown.tx);
    *s.l2_aux_shutdown.blocking_lock() = std::move(aux.tx);
    *s.total_volume.blocking_lock() = 1000.0;
    *s.vwap.blocking_lock() = 10.5;
    *s.vwap_notional.blocking_lock() = 10500.0;
    *s.vwap_volume.blocking_lock() = 1000.0;
    // One row applied to a fresh book gives an update_count of 1, the number a test later uses to
    // see that the book was kept.
    brellix::BookLevelUpdate row;
    row.price = 10.0;
    row.size = 5;
    brellix::book_apply_update(*s.order_book.blocking_lock(), row);
  }
};

// Also passes for parts that were never set, so it suits a state that was only partly filled. The
// order book is not looked at here.
void expect_torn_down(BackendState& s) {
  EXPECT_FALSE(s.depth_command_tx.blocking_lock()->has_value());
  EXPECT_FALSE(s.l2_shutdown.blocking_lock()->has_value());
  EXPECT_FALSE(s.l2_aux_shutdown.blocking_lock()->has_value());
  EXPECT_FALSE(s.depth_task.blocking_lock()->has_value());
  for (auto& slot : *s.l2_task_handles.blocking_lock())
    EXPECT_FALSE(slot.has_value());
  EXPECT_FALSE(s.luld_task.blocking_lock()->has_value());
  EXPECT_EQ(*s.ibkr_depth_client.blocking_lock(), nullptr);
  EXPECT_FALSE(*s.l2_stream_live.blocking_lock());
  EXPECT_FALSE(s.l2_status.blocking_lock()->has_value());
  EXPECT_EQ(*s.total_volume.blocking_lock(), 0.0);
  EXPECT_EQ(*s.vwap.blocking_lock(), 0.0);
  EXPECT_EQ(*s.vwap_notional.blocking_lock(), 0.0);
  EXPECT_EQ(*s.vwap_volume.blocking_lock(), 0.0);
}

TEST(Teardown, StopsEverythingAsksTheBrokerAndKeepsSymbolAndBook) {
  MarketFixture f;
  f.connect_broker();
  Running conn;
  conn.install(f);

  f.run([&]() -> awaitable<void> { co_await teardown_l2_session(*f.state); });

  expect_torn_down(*f.state);
  // Six is the depth task, the four slots of l2_task_handles and the luld task. The count is read
  // without polling, so the tasks must have ended by the time the teardown returns.
  EXPECT_EQ(conn.ended->load(), 6);  // the signals reached all six before their aborts
  EXPECT_TRUE(conn.shutdown_seen.borrow());
  EXPECT_TRUE(conn.aux_seen.borrow());
  // Closed, rather than merely empty, shows that the sender moved into the state has been
  // destroyed.
  EXPECT_EQ(conn.commands.rx.try_recv().error(), rt::RecvError::Closed);
  EXPECT_EQ(*f.state->l2_symbol.blocking_lock(), "AAPL");
  EXPECT_EQ(f.state->order_book.blocking_lock()->update_count, 1u);
  // Comparing the whole list fixes the order, depth before time and sales, and rules out further
  // calls.
  EXPECT_EQ(f.broker->calls(),
            (std::vector<BrokerCall>{{"subscribe_depth", {"", "AAPL"}},
                                     {"subscribe_time_and_sales", {"", "AAPL"}}}));
  // The teardown itself sends no event; the status event belongs to disconnect_l2.
  EXPECT_TRUE(f.emitter->emissions().empty());
}

TEST(Teardown, NoBrokerCallWithoutASymbolABrokerOrAConnection) {
  // Each row lacks exactly one of the three conditions, so a broker call in any row would show
  // that the missing one is not checked.
  struct Case {
    bool symbol, connected, handle;
  } cases[] = {{false, true, true}, {true, false, true}, {true, true, false}};
  for (const auto& c : cases) {
    MarketFixture f;
    if (c.handle)
      *f.state->broker.blocking_lock() = f.broker;
    *f.state->broker_connected.blocking_lock() = c.connected;
    // The volume is set to 5.0 below so that the check for 0.0 proves the state is still reset
    // when the broker is not asked.
    if (c.symbol)
      *f.state->l2_symbol.blocking_lock() = "AAPL";
    *f.state->total_volume.blocking_lock() = 5.0;
    f.run([&]() -> awaitable<void> { co_await teardown_l2_session(*f.state); });
    EXPECT_TRUE(f.broker->calls().empty());
    expect_torn_down(*f.state);
  }
}

TEST(Teardown, BrokerFailuresAndThrowsAreIgnoredAndBothCallsAreMade) {
  MarketFixture f;
  f.connect_broker();
  // The throw is scripted on the call made first. If it escaped, the time and sales call would not
  // be reached and its count would stay 0. The second call covers the other kind of failure, a
  // returned error.
  f.broker->script.subscribe_depth.then_throw("boom");
  f.broker->script.subscribe_time_and_sales.then(err(core::BrokerError::io("link down")));
  Running conn;
  conn.install(f);
  f.run([&]() -> awaitable<void> { co_await teardown_l2_session(*f.state); });
  EXPECT_EQ(f.broker->call_count("subscribe_depth"), 1u);
  EXPECT_EQ(f.broker->call_count("subscribe_time_and_sales"), 1u);
  expect_torn_down(*f.state);
}

TEST(Teardown, TheSymbolIsNotLockedWhileTheBrokerAnswers) {
  MarketFixture f;
  f.connect_broker();
  *f.state->l2_symbol.blocking_lock() = "AAPL";
  f.broker->hold("subscribe_depth");
  // start() is needed here: run() would block this thread until the teardown ended, and the
  // teardown cannot end before release() is called below.
  auto h = f.start([&]() -> awaitable<void> { co_await teardown_l2_session(*f.state); });
  // Waiting for the recorded call makes sure the teardown is inside the broker call before the
  // lock is tried; otherwise try_lock could succeed simply because the teardown had not begun.
  ASSERT_TRUE(f.broker->wait_for_calls("subscribe_depth", 1));
  // The streamer's read of the symbol goes ahead during the broker call.
  EXPECT_TRUE(f.state->l2_symbol.try_lock().has_value());
  // Confirms that the broker call was still held while the lock was tried.
  EXPECT_FALSE(h.is_finished());
  f.broker->release("subscribe_depth");
  ASSERT_TRUE(finished(h));
}

TEST(Teardown, TasksThatAlreadyEndedAreTakenAtOnce) {
  MarketFixture f;
  auto done = std::make_shared<std::atomic<int>>(0);
  rt::Watch<bool> stopped(true);
  // waiting_task awaits changed() before it reads the value, so the initial true would not end it.
  // Sending true again counts as a change, and the task then reads true and leaves.
  stopped.tx.send(true);
  *f.state->depth_task.blocking_lock() = rt::spawn(f.runtime, waiting_task(stopped.rx, done));
  // The task has left its loop before the teardown starts, so the teardown meets a handle with
  // nothing left to stop.
  ASSERT_TRUE(testing::eventually([&] { return done->load() == 1; }));
  f.run([&]() -> awaitable<void> { co_await teardown_l2_session(*f.state); });
  expect_torn_down(*f.state);
}

TEST(DisconnectL2, TearsDownAndReportsTheLastSymbol) {
  MarketFixture f;
  f.connect_broker();
  Running conn;
  conn.install(f);
  auto r = f.run([&]() -> awaitable<Result<void>> { co_return co_await disconnect_l2(f.ctx()); });
  EXPECT_TRUE(r);
  expect_torn_down(*f.state);
  // The teardown keeps the symbol, which is why the event can still name it. The level is absent,
  // so its key does not appear.
  EXPECT_EQ(f.json_of("l2-connection-status"),
            (std::vector<std::string>{R"({"connected":false,"symbol":"AAPL","protocol":null})"}));
  EXPECT_EQ(f.emitter->of_event("l2-connection-status")[0].target, "*");

  // Again: the broker is asked again, the same event goes out.
  r = f.run([&]() -> awaitable<Result<void>> { co_return co_await disconnect_l2(f.ctx()); });
  EXPECT_TRUE(r);
  // The kept symbol and the still connected broker meet the conditions for asking again, giving
  // one call per disconnect and two in total.
  EXPECT_EQ(f.broker->call_count("subscribe_depth"), 2u);
  EXPECT_EQ(f.json_of("l2-connection-status").size(), 2u);
  EXPECT_EQ(f.json_of("l2-connection-status")[1], f.json_of("l2-connection-status")[0]);
}

TEST(DisconnectL2, NothingEverConnectedSendsANullSymbol) {
  MarketFixture f;
  f.emitter->fail_with("window gone");  // a failed send does not fail the command
  auto r = f.run([&]() -> awaitable<Result<void>> { co_return co_await disconnect_l2(f.ctx()); });
  EXPECT_TRUE(r);
  f.emitter->clear_failure();
  r = f.run([&]() -> awaitable<Result<void>> { co_return co_await disconnect_l2(f.ctx()); });
  // One entry after two commands: the send that failed was not recorded, so this event comes from
  // the second run.
  EXPECT_EQ(f.json_of("l2-connection-status"),
            (std::vector<std::string>{R"({"connected":false,"symbol":null,"protocol":null})"}));
  EXPECT_TRUE(f.broker->calls().empty());
}

TEST(DisconnectL2, WaitsForAConnectInProgress) {
  MarketFixture f;
  // Holding l2_connect_lock from the test thread stands for a connect that is still under way.
  auto connect_lock = f.state->l2_connect_lock.blocking_lock();
  auto h = f.start([&]() -> awaitable<Result<void>> { co_return co_await disconnect_l2(f.ctx()); });
  // The pause gives the command time to reach the lock. A slow machine can only make this check
  // less strict, not make it fail.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(h.is_finished());
  EXPECT_TRUE(f.emitter->emissions().empty());
  connect_lock.release();
  ASSERT_TRUE(testing::eventually([&] { return h.is_finished(); }));
  EXPECT_EQ(f.json_of("l2-connection-status").size(), 1u);
}

}  // namespace
}  // namespace morvalen::app::market_data
