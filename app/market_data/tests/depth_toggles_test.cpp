/*
 * Checks toggle_depth_on and toggle_depth_off against the three kinds of connection. With the
 * broker source they add or remove the broker's depth; with the depth service they reconnect at
 * level two or level one; on a TWS connection they start or stop the depth part alone. A toggle
 * that works sends a depth-toggle event with the new level, and a failed one sends none. The tests
 * read the outcome from broker calls, recorded client starts, requests seen by the fake TWS, the
 * task fields and the book's update count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "app/market_data/connect_l1.hpp"
#include "app/market_data/depth_toggles.hpp"
#include "app/market_data/tests/l1_fixture.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace morvalen::app::market_data {
namespace {

using boost::asio::awaitable;
using std::chrono::milliseconds;

// Request ids of the TWS API, looked up among the requests the fake TWS has received.
constexpr int kReqMarketDepth = 10;
constexpr int kReqTickByTick = 97;

struct Toggles : L1Fixture {
  Result<void> on() {
    return run([&]() -> awaitable<Result<void>> { co_return co_await toggle_depth_on(ctx()); });
  }
  Result<void> off() {
    return run([&]() -> awaitable<Result<void>> { co_return co_await toggle_depth_off(ctx()); });
  }
  Result<void> l1(std::string symbol) {
    return run([&]() -> awaitable<Result<void>> { co_return co_await connect_l1(ctx(), symbol); });
  }
  std::vector<std::string> levels() const { return json_of("depth-toggle"); }
  // Leaves a mark in the book: its update count goes up by one, so a later count of 0 means that
  // the book was started again.
  void put_row() {
    auto book = state->order_book.blocking_lock();
    brellix::book_apply_update(*book, brellix::BookLevelUpdate{"X", 10.0, 100, 0});
  }
  std::uint64_t book_updates() { return state->order_book.blocking_lock()->update_count; }
  std::string book_symbol() { return state->order_book.blocking_lock()->symbol; }
  bool depth_running() {
    auto g = state->depth_task.blocking_lock();
    return g->has_value() && !(*g)->is_finished();
  }
  // A depth-update task as a level-2 connection leaves it, ended by `stop`.
  void give_depth_task(rt::Watch<bool>& stop) {
    // The receiver is copied into the task, which runs on after this function has returned.
    auto rx = stop.rx;
    TaskHandle task = start([rx]() mutable -> awaitable<void> { (void)co_await rx.changed(); });
    *state->depth_task.blocking_lock() = std::move(task);
  }
};

const std::string kL2 = R"({"level":"l2"})";
const std::string kL1 = R"({"level":"l1"})";

TEST(ToggleDepthOn, WithoutASymbolIsRefused) {
  Toggles t;
  auto r = t.on();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No active symbol");
  EXPECT_TRUE(t.levels().empty());
}

TEST(ToggleDepth, BrokerSourceAddsAndRemovesTheBrokersDepth) {
  Toggles t;
  // With the broker source, subscribe_depth takes the symbol to add and then the symbol to remove:
  // {"XYZ", ""} turns depth on and {"", "XYZ"} turns it off.
  t.set_l2([](core::L2Config& l2) { l2.market_data_source = "broker"; });
  t.connect_broker();
  *t.state->l2_symbol.blocking_lock() = "XYZ";
  t.put_row();
  ASSERT_TRUE(t.on());
  EXPECT_EQ(t.broker->calls(),
            (std::vector<testing::BrokerCall>{{"subscribe_depth", {"XYZ", ""}}}));
  // The row put in before is gone: turning depth on starts the book again under the current
  // symbol, and turning it off clears it as well.
  EXPECT_EQ(t.book_updates(), 0u);
  EXPECT_EQ(t.book_symbol(), "XYZ");
  EXPECT_TRUE(t.state->depth_refresh.load());
  // Reset, so that the check after toggle_depth_off sees a refresh asked for by that call and not
  // the earlier one.
  t.state->depth_refresh = false;
  t.put_row();
  ASSERT_TRUE(t.off());
  EXPECT_EQ(t.broker->calls(), (std::vector<testing::BrokerCall>{
                                   {"subscribe_depth", {"XYZ", ""}},
                                   {"subscribe_depth", {"", "XYZ"}},
                               }));
  EXPECT_EQ(t.book_updates(), 0u);
  EXPECT_TRUE(t.state->depth_refresh.load());
  EXPECT_EQ(t.levels(), (std::vector<std::string>{kL2, kL1}));
  EXPECT_EQ(t.emitter->of_event("depth-toggle")[0].target, "*");
}

// No broker is connected here. Both toggles still succeed and tell the page the level, with
// nothing called.
TEST(ToggleDepth, BrokerSourceWithoutABrokerStillAnswers) {
  Toggles t;
  t.set_l2([](core::L2Config& l2) { l2.market_data_source = "broker"; });
  *t.state->l2_symbol.blocking_lock() = "XYZ";
  ASSERT_TRUE(t.on());
  ASSERT_TRUE(t.off());
  EXPECT_TRUE(t.broker->calls().empty());
  EXPECT_EQ(t.levels(), (std::vector<std::string>{kL2, kL1}));
}

// Unlike turning depth on, turning it off without a symbol is no error. The row stays in the book,
// and the page still gets its answer and a refresh.
TEST(ToggleDepthOff, WithoutASymbolLeavesTheBookAndAnswers) {
  Toggles t;
  t.put_row();
  ASSERT_TRUE(t.off());
  EXPECT_EQ(t.book_updates(), 1u);
  EXPECT_TRUE(t.state->depth_refresh.load());
  EXPECT_EQ(t.levels(), (std::vector<std::string>{kL1}));
}

TEST(ToggleDepthOff, StopsOnlyTheDepthTaskAndCanRunTwice) {
  Toggles t;
  *t.state->l2_symbol.blocking_lock() = "XYZ";
  // Nothing is ever sent on stop, so the task can go only because toggle_depth_off ends it.
  rt::Watch<bool> stop(false);
  t.give_depth_task(stop);
  ASSERT_TRUE(t.off());
  EXPECT_FALSE(t.state->depth_task.blocking_lock()->has_value());
  // The second call finds no task in the field and answers just the same.
  ASSERT_TRUE(t.off());
  EXPECT_EQ(t.levels(), (std::vector<std::string>{kL1, kL1}));
  EXPECT_TRUE(t.statuses().empty());
}

TEST(ToggleDepthOff, DepthServiceConnectionKeepsItsOtherStreams) {
  Toggles t;
  *t.state->l2_symbol.blocking_lock() = "XYZ";
  *t.state->l2_stream_live.blocking_lock() = true;
  rt::Watch<bool> stop(false);
  t.give_depth_task(stop);
  // Together with the live flag, a command sender in the state stands for a depth service
  // connection with a level-2 client. Without it, as in the test above, turning depth off starts
  // no new client.
  auto commands = brellix::new_depth_command_channel();
  *t.state->depth_command_tx.blocking_lock() = std::move(commands.tx);
  ASSERT_TRUE(t.off());
  // The level-1 client replaces the level-2 one; trades and volume flow on.
  ASSERT_EQ(t.starts.size(), 1u);
  EXPECT_TRUE(t.starts[0].is_l1);
  EXPECT_EQ(t.starts[0].symbol, "XYZ");
  EXPECT_FALSE(t.state->depth_task.blocking_lock()->has_value());
  // The sender must go with its client: while one is in the state, a new depth is sent as a
  // command and does not lead to a reconnect.
  EXPECT_FALSE(t.state->depth_command_tx.blocking_lock()->has_value());
  // Slots 0 and 1 carry trades and volume; the push below proves that volume still reaches the
  // state.
  EXPECT_TRUE(t.slot_running(0));
  EXPECT_TRUE(t.slot_running(1));
  ASSERT_TRUE(t.source.push(brellix::VolumeUpdate{900.0, 9.5}));
  EXPECT_TRUE(testing::eventually([&] { return *t.state->total_volume.blocking_lock() == 900.0; }));
  EXPECT_EQ(t.statuses(),
            (std::vector<std::string>{
                R"({"connected":true,"symbol":"XYZ","protocol":"quic","level":"l1"})"}));
  EXPECT_EQ(t.levels(), (std::vector<std::string>{kL1}));
}

TEST(ToggleDepth, DepthServiceGoesBackToLevelTwoByReconnecting) {
  Toggles t;
  ASSERT_TRUE(t.l1("XYZ"));
  ASSERT_TRUE(t.on());
  // The first start is the level-1 connect, the second the reconnect made by the toggle.
  ASSERT_EQ(t.starts.size(), 2u);
  EXPECT_FALSE(t.starts[1].is_l1);
  EXPECT_TRUE(t.depth_running());
  // The new connection's ladder reaches the page on a tick once its link is up.
  t.link->store(true);
  EXPECT_TRUE(t.ticked_until([&] { return t.count("depth-update") == 1; }));
  EXPECT_EQ(t.statuses().back(),
            R"({"connected":true,"symbol":"XYZ","protocol":"quic","level":"l2"})");
  // A second toggle while the ladder runs changes nothing.
  ASSERT_TRUE(t.on());
  EXPECT_EQ(t.starts.size(), 2u);
  EXPECT_EQ(t.levels(), (std::vector<std::string>{kL2, kL2}));
  // Its rows stay: the running task's book is not cleared under it.
  ASSERT_TRUE(t.source_of_start(1).push(brellix::BookLevelUpdate{"X", 10.0, 100, 0}));
  EXPECT_TRUE(testing::eventually([&] { return t.book_updates() == 1; }));
  ASSERT_TRUE(t.on());
  EXPECT_EQ(t.book_updates(), 1u);
}

TEST(ToggleDepthOn, FailedReconnectIsTheAnswerAndNoToggleIsSent) {
  Toggles t;
  ASSERT_TRUE(t.l1("XYZ"));
  // Changed only after the level-1 connect has worked, so that the toggle's own reconnect is the
  // one refused.
  t.set_l2([](core::L2Config& l2) { l2.quic_url = core::L2Config{}.quic_url; });
  auto r = t.on();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Set the depth service's address in the l2 setting quic_url", 0), 0u)
      << r.error();
  EXPECT_TRUE(t.levels().empty());
  // The level-1 connection is gone as well: the page is told, as after a failed connect.
  EXPECT_EQ(t.statuses().back(),
            R"({"connected":false,"level":null,"protocol":null,"symbol":"XYZ"})");
  EXPECT_FALSE(t.live());
}

// The same failure in the other direction: the level-2 client is given up for a level-1 one that
// cannot start. The page hears that the connection is down and gets no "l1" toggle, which would
// suggest a running level-1 feed.
TEST(ToggleDepthOff, FailedLevelOneReconnectTellsThePageLevelTwoIsDown) {
  Toggles t;
  *t.state->l2_symbol.blocking_lock() = "XYZ";
  *t.state->l2_stream_live.blocking_lock() = true;
  rt::Watch<bool> stop(false);
  t.give_depth_task(stop);
  auto commands = brellix::new_depth_command_channel();
  *t.state->depth_command_tx.blocking_lock() = std::move(commands.tx);
  t.set_l2([](core::L2Config& l2) { l2.quic_url = core::L2Config{}.quic_url; });
  auto r = t.off();
  ASSERT_FALSE(r);
  EXPECT_TRUE(t.levels().empty());
  EXPECT_EQ(t.statuses(),
            (std::vector<std::string>{
                R"({"connected":false,"level":null,"protocol":null,"symbol":"XYZ"})"}));
  EXPECT_FALSE(t.live());
}

TEST(ToggleDepth, WaitsForARunningConnectAndActsOnItsSymbol) {
  Toggles t;
  t.set_l2([](core::L2Config& l2) { l2.market_data_source = "broker"; });
  t.connect_broker();
  *t.state->l2_symbol.blocking_lock() = "OLD";
  // The broker's call blocks until released, which keeps connect_l1 in the middle of its work.
  t.broker->hold("subscribe_depth");
  auto connect =
      t.start([&]() -> awaitable<Result<void>> { co_return co_await connect_l1(t.ctx(), "NEW"); });
  // The toggle may start only once the connect is inside the broker call. Started earlier, it
  // could run first and act on "OLD".
  ASSERT_TRUE(t.broker->wait_for_calls("subscribe_depth", 1));
  auto toggle =
      t.start([&]() -> awaitable<Result<void>> { co_return co_await toggle_depth_off(t.ctx()); });
  std::this_thread::sleep_for(milliseconds(30));
  // Not finished after the pause: the toggle is waiting for the connect.
  EXPECT_FALSE(toggle.is_finished());
  t.broker->release("subscribe_depth");
  auto rc = connect.wait_for(milliseconds(10'000));
  auto rt_ = toggle.wait_for(milliseconds(10'000));
  // In turn: the task ended in time, it gave a result, and that result is a success.
  ASSERT_TRUE(rc && *rc && **rc);
  ASSERT_TRUE(rt_ && *rt_ && **rt_);
  const auto depth_calls = t.broker->calls_of("subscribe_depth");
  // The connect removes "OLD" and adds "NEW", then the toggle removes "NEW". Had the toggle read
  // the symbol before waiting, the last call would name "OLD".
  ASSERT_EQ(depth_calls.size(), 3u);
  EXPECT_EQ(depth_calls[0], (testing::BrokerCall{"subscribe_depth", {"", "OLD"}}));
  EXPECT_EQ(depth_calls[1], (testing::BrokerCall{"subscribe_depth", {"NEW", ""}}));
  EXPECT_EQ(depth_calls[2], (testing::BrokerCall{"subscribe_depth", {"", "NEW"}}));
}

struct TwsToggles : Toggles {
  testing::FakeTws tws;
  TwsToggles() {
    // Tunnel mode refuses to connect without a host and an API key, so both are set although no
    // real tunnel is opened.
    set_l2([](core::L2Config& l2) {
      l2.protocol = "quic-tunnel";
      l2.tunnel_ibkr_host = "tws.local";
    });
    store_key("k");
    const std::uint16_t port = tws.port();
    // Takes the place of the tunnel: whatever it is asked for, it answers with the fake TWS's
    // local port, and the client connects there.
    state->seams.bind_tunnel_listener =
        [port](std::string, std::string, std::string,
               ShutdownReceiver) -> awaitable<Result<TunnelEndpoint, std::string>> {
      co_return TunnelEndpoint{"127.0.0.1", port};
    };
  }
  // The runtime ends before the fake TWS: a client's reader thread that sees the peer close
  // posts into the runtime, which must not be in its teardown then.
  ~TwsToggles() { runtime.shutdown(); }
};

TEST(ToggleDepth, TwsConnectionSubscribesDepthOnceAndStopsItAlone) {
  TwsToggles t;
  ASSERT_TRUE(t.l1("XYZ"));
  // The tick-by-tick request shows that the level-1 client is through to the fake TWS before depth
  // is turned on.
  ASSERT_TRUE(t.tws.wait_for_request(kReqTickByTick));
  *t.state->l2_depth.blocking_lock() = 20;
  ASSERT_TRUE(t.on());
  auto request = t.tws.wait_for_request(kReqMarketDepth);
  ASSERT_TRUE(request);
  // Request fields are compared as text. The 20 was set after the connect, so the subscription
  // must read the depth when the toggle runs.
  EXPECT_NE(std::find(request->begin(), request->end(), "20"), request->end());
  EXPECT_TRUE(t.depth_running());
  // Again while the task runs: no second subscription or task.
  ASSERT_TRUE(t.on());
  // Time for a second subscription to arrive, if one were wrongly sent.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(t.tws.requests_with_id(kReqMarketDepth).size(), 1u);

  ASSERT_TRUE(t.off());
  EXPECT_FALSE(t.state->depth_task.blocking_lock()->has_value());
  // Only the depth task is gone; the tasks in slots 0 and 1 keep running on the same connection.
  EXPECT_TRUE(t.slot_running(0));
  EXPECT_TRUE(t.slot_running(1));
  EXPECT_EQ(t.levels(), (std::vector<std::string>{kL2, kL2, kL1}));
  // Only the level-1 connect's status: stopping the depth task sends none.
  EXPECT_EQ(t.statuses().size(), 1u);
}

TEST(ToggleDepthOn, TwsConnectionWithoutAShutdownSignalIsRefused) {
  TwsToggles t;
  ASSERT_TRUE(t.l1("XYZ"));
  // Drops only the shutdown sender while the connection stays up. A depth task needs that signal
  // to be stopped by, so the toggle is refused before it asks TWS for depth or starts a task.
  t.state->l2_shutdown.blocking_lock()->reset();
  auto r = t.on();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No active shutdown channel");
  EXPECT_FALSE(t.state->depth_task.blocking_lock()->has_value());
  EXPECT_TRUE(t.levels().empty());
  EXPECT_TRUE(t.tws.requests_with_id(kReqMarketDepth).empty());
}

}  // namespace
}  // namespace morvalen::app::market_data
