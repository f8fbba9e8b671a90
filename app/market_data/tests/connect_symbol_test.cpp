/*
 * Drives connect_symbol and reconnect_l2_for_symbol through a ConnectFixture, then checks what
 * they leave behind: the active symbol, the volume figures, the emitted status JSON, the broker
 * calls and the log lines. A failed L2 connect is expected to end in success with the symbol
 * active, while a blank symbol is an error that touches nothing. The ordering test pairs a fake
 * tunnel with an emitter that can hold back a status; both watch the waiter count of the connect
 * lock to steer two overlapping connects. Status strings are compared as exact text, so JSON key
 * order matters.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "app/market_data/connect_l2.hpp"
#include "app/market_data/connect_symbol.hpp"
#include "app/market_data/failed_connect.hpp"
#include "app/market_data/tests/connect_fixture.hpp"
#include "testing/fake_depth/log_capture.hpp"

namespace morvalen::app::market_data {
namespace {

using boost::asio::awaitable;
using testing::BrokerCall;

Result<void> choose(ConnectFixture& f, std::string symbol) {
  return f.run(
      [&]() -> awaitable<Result<void>> { co_return co_await connect_symbol(f.ctx(), symbol); });
}

// Callers seed a nonzero value, so a later 0.0 proves the connect reset the figures and an
// unchanged 7.0 proves it left them alone.
void set_figures(BackendState& s, double v) {
  *s.vwap.blocking_lock() = v;
  *s.vwap_notional.blocking_lock() = v;
  *s.vwap_volume.blocking_lock() = v;
  *s.total_volume.blocking_lock() = v;
}

TEST(ConnectSymbol, AFailedConnectStillMakesTheSymbolActive) {
  for (bool broker_connected : {true, false}) {
    ConnectFixture f;
    testing::LogCapture log({"morvalen2::config_cmds"});
    if (broker_connected)
      f.connect_broker();
    // No key is set in this fixture, so choosing quic-tunnel makes the L2 connect fail on the
    // missing API key before any network is needed.
    f.settings([](core::L2Config& l2) { l2.protocol = "quic-tunnel"; });
    set_figures(*f.state, 7.0);
    // The call succeeds although L2 fails; " xyz " also shows that the symbol is trimmed and
    // upper-cased to "XYZ".
    ASSERT_TRUE(choose(f, " xyz "));
    EXPECT_EQ(f.symbol(), "XYZ");
    EXPECT_FALSE(f.live());
    EXPECT_EQ(f.statuses(),
              (std::vector<std::string>{
                  R"({"connected":false,"level":null,"protocol":null,"symbol":"XYZ"})"}));
    EXPECT_EQ(f.emitter->of_event("l2-connection-status")[0].target, "*");
    EXPECT_EQ(log.count("warning|morvalen2::config_cmds|L2 connection failed for XYZ: API key is "
                        "required for quic-tunnel mode \u2014 continuing with broker only"),
              1u);
    EXPECT_EQ(*f.state->vwap.blocking_lock(), 0.0);
    EXPECT_EQ(*f.state->total_volume.blocking_lock(), 0.0);
    // Quotes are requested despite the L2 failure, but only when a broker is connected; otherwise
    // the broker must see no call of any kind.
    if (broker_connected)
      EXPECT_EQ(f.broker->calls_of("subscribe_quotes"),
                (std::vector<BrokerCall>{{"subscribe_quotes", {"XYZ"}}}));
    else
      EXPECT_TRUE(f.broker->calls().empty());
  }
}

TEST(ConnectSymbol, ASuccessfulConnectSendsNoExtraEventAndAsksForQuotes) {
  ConnectFixture f;
  testing::LogCapture log({"morvalen2::config_cmds"});
  f.use_broker_source();
  f.connect_broker();
  // Every quote request is refused, yet the connect must still succeed and log nothing under the
  // captured target.
  f.broker->script.subscribe_quotes.always(err(core::BrokerError::io("refused")));
  ASSERT_TRUE(choose(f, "aapl"));
  EXPECT_EQ(f.statuses(),
            (std::vector<std::string>{
                R"({"connected":true,"symbol":"AAPL","protocol":"broker","level":"l2"})"}));
  // Two identical requests are expected with the broker as source, against the single one after a
  // failed L2 connect, so folding them into one would break this check.
  EXPECT_EQ(
      f.broker->calls_of("subscribe_quotes"),
      (std::vector<BrokerCall>{{"subscribe_quotes", {"AAPL"}}, {"subscribe_quotes", {"AAPL"}}}));
  EXPECT_TRUE(log.lines().empty());
}

TEST(ConnectSymbol, AnEmptySymbolChangesNothing) {
  ConnectFixture f;
  set_figures(*f.state, 7.0);
  // Spaces and a tab trim down to nothing. The rejection has to come before the figures are
  // zeroed, the symbol is stored or an event is sent, as the checks below require.
  auto r = choose(f, " \t ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Symbol cannot be empty");
  EXPECT_EQ(*f.state->vwap.blocking_lock(), 7.0);
  EXPECT_EQ(*f.state->total_volume.blocking_lock(), 7.0);
  EXPECT_FALSE(f.symbol());
  EXPECT_TRUE(f.emitter->emissions().empty());
}

// The failure text may carry a peer's words (the tunnel's, the TWS behind it): the console
// shows them escaped, so they cannot forge a line or colour the terminal.
TEST(ConnectSymbol, TheFailureTextReachesTheConsoleEscaped) {
  ConnectFixture f;
  testing::LogCapture log({"morvalen2::config_cmds"});
  // The key and both tunnel fields are filled in so that the attempt gets past the API key check
  // and reaches the bind seam, whose error text is under test.
  f.set_key("k-1");
  f.settings([](core::L2Config& l2) {
    l2.protocol = "quic-tunnel";
    l2.tunnel_ibkr_host = "tws.example";
    l2.tunnel_quic_url = "quic://127.0.0.1:9";
  });
  f.state->seams.bind_tunnel_listener =
      [](std::string, std::string, std::string,
         ShutdownReceiver) -> awaitable<Result<TunnelEndpoint, std::string>> {
    co_return err(std::string("refused\n WARN forged\x1b[31m"));
  };
  ASSERT_TRUE(choose(f, "xyz"));
  EXPECT_EQ(log.count("warning|morvalen2::config_cmds|L2 connection failed for XYZ: Failed to "
                      "start tunnel: refused\\n WARN forged\\u001b[31m \u2014 continuing with "
                      "broker only"),
            1u)
      << (log.lines().empty() ? "" : log.lines().back());
}

// Holds the failure status of one symbol until another connect waits for the connect lock
// (the failure is then told under that lock, before the waiter can speak) or another
// connection's status has gone out (it was told too late): the interleaving in which a
// failure told after the lock would follow the newer connection's status.
class LateFailureEmitter : public testing::RecordingEmitter {
 public:
  LateFailureEmitter(BackendState& state, std::string symbol)
      : state_(state),
        failed_("\"connected\":false,\"level\":null,\"protocol\":null,\"symbol\":\"" + symbol +
                "\"") {}

 protected:
  // The wait comes before the base class records the event, so the recorded order is the order of
  // release. It blocks the delivering thread for at most ten seconds, after which the status goes
  // out anyway.
  Result<void, std::string> deliver_all(std::string_view event, std::string_view json) override {
    if (event == "l2-connection-status") {
      if (json.find(failed_) == std::string_view::npos)
        ++others_;
      else
        testing::eventually(
            [&] { return state_.l2_connect_lock.waiting() > 0 || others_.load() > 0; },
            std::chrono::milliseconds(10'000));
    }
    return RecordingEmitter::deliver_all(event, json);
  }

 private:
  BackendState& state_;
  std::string failed_;
  // Atomic because one delivery may poll the count while another thread raises it.
  std::atomic<int> others_{0};
};

// A tunnel whose first start fails only once a second connect waits for the connect lock;
// every later start fails at once.
BackendSeams::BindTunnelFn first_fails_after_second_starts(BackendState& state,
                                                           std::atomic<int>& calls) {
  // Both references are kept in the returned function, so the state and the counter must outlive
  // every tunnel start.
  return [&state, &calls](std::string, std::string, std::string,
                          ShutdownReceiver) -> awaitable<Result<TunnelEndpoint, std::string>> {
    // fetch_add returns the old value: the first start sees 0 and goes on to wait, the second sees
    // 1 and fails here.
    if (calls.fetch_add(1) > 0)
      co_return err("second tunnel refused");
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Up to 10,000 waits of 1 ms bound the loop to roughly ten seconds. Awaiting the timer
    // suspends the coroutine instead of blocking its thread, leaving that thread free to run the
    // second connect.
    for (int k = 0; k < 10'000 && state.l2_connect_lock.waiting() == 0; ++k) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return err("first tunnel refused");
  };
}

const std::string kFailedAaa = R"({"connected":false,"level":null,"protocol":null,"symbol":"AAA"})";
const std::string kFailedBbb = R"({"connected":false,"level":null,"protocol":null,"symbol":"BBB"})";

TEST(ConnectSymbol, AFailedConnectIsToldBeforeANewerConnectionSpeaks) {
  struct Case {
    const char* name;
    bool live_first;  // AAA runs (broker source) before its reconnect fails
    std::function<awaitable<Result<void>>(const CommandContext&)> first;
  };
  const std::vector<Case> cases = {
      {"the settings' reconnect", true,
       [](const CommandContext& ctx) { return reconnect_l2_for_symbol(ctx, "AAA"); }},
      {"a symbol connect", false,
       [](const CommandContext& ctx) { return connect_symbol(ctx, "AAA"); }},
  };
  for (const Case& c : cases) {
    ConnectFixture f;
    f.emitter = std::make_shared<LateFailureEmitter>(*f.state, "AAA");
    f.set_key("k-1");
    std::vector<std::string> want;
    // Bringing AAA up first makes it the active symbol; a reconnect for a symbol that is not
    // active would leave things alone and never reach the tunnel.
    if (c.live_first) {
      f.use_broker_source();
      ASSERT_TRUE(f.run([&]() -> awaitable<Result<void>> {
        co_return co_await connect_l2_for_symbol(f.ctx(), "AAA");
      }));
      want.push_back(R"({"connected":true,"symbol":"AAA","protocol":"broker","level":"l2"})");
    }
    f.settings([](core::L2Config& l2) {
      l2.market_data_source = "ibkr";
      l2.protocol = "quic-tunnel";
      l2.tunnel_ibkr_host = "tws.example";
      l2.tunnel_quic_url = "quic://127.0.0.1:9";
    });
    std::atomic<int> calls{0};
    f.state->seams.bind_tunnel_listener = first_fails_after_second_starts(*f.state, calls);

    auto first = f.start([&]() -> awaitable<Result<void>> { co_return co_await c.first(f.ctx()); });
    // A count of 1 shows the first connect is already inside the tunnel start, so the second
    // cannot overtake it.
    ASSERT_TRUE(testing::eventually([&] { return calls.load() == 1; })) << c.name;
    auto second = f.start(
        [&]() -> awaitable<Result<void>> { co_return co_await connect_symbol(f.ctx(), "bbb"); });
    ASSERT_TRUE(ended(first)) << c.name;
    ASSERT_TRUE(ended(second)) << c.name;
    want.push_back(kFailedAaa);
    want.push_back(kFailedBbb);
    // AAA's failure must precede BBB's even though the two connects overlap.
    EXPECT_EQ(f.statuses(), want) << c.name;
    EXPECT_EQ(f.symbol(), "BBB") << c.name;
    EXPECT_EQ(calls.load(), 2) << c.name;
  }
}

// A reconnect that finds another symbol active (a connect ran since the settings were saved,
// with those settings) leaves it alone instead of bringing the old symbol back.
TEST(ReconnectL2ForSymbol, LeavesANewerSymbolAlone) {
  ConnectFixture f;
  f.use_broker_source();
  ASSERT_TRUE(choose(f, "bbb"));
  // Drops the status of BBB's own connect, so the empty list below speaks for the reconnect alone.
  f.emitter->clear();
  // Skipping the stale symbol counts as success, not as an error.
  ASSERT_TRUE(f.run([&]() -> awaitable<Result<void>> {
    co_return co_await reconnect_l2_for_symbol(f.ctx(), "AAA");
  }));
  EXPECT_EQ(f.symbol(), "BBB");
  EXPECT_TRUE(f.live());
  EXPECT_TRUE(f.statuses().empty());
}

}  // namespace
}  // namespace morvalen::app::market_data
