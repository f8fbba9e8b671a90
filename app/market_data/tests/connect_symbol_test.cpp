#include <gtest/gtest.h>

#include "app/market_data/connect_symbol.hpp"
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
    f.settings([](core::L2Config& l2) { l2.protocol = "quic-tunnel"; });
    set_figures(*f.state, 7.0);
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
  f.broker->script.subscribe_quotes.always(err(core::BrokerError::io("refused")));
  ASSERT_TRUE(choose(f, "aapl"));
  EXPECT_EQ(f.statuses(),
            (std::vector<std::string>{
                R"({"connected":true,"symbol":"AAPL","protocol":"broker","level":"l2"})"}));
  EXPECT_EQ(
      f.broker->calls_of("subscribe_quotes"),
      (std::vector<BrokerCall>{{"subscribe_quotes", {"AAPL"}}, {"subscribe_quotes", {"AAPL"}}}));
  EXPECT_TRUE(log.lines().empty());
}

TEST(ConnectSymbol, AnEmptySymbolChangesNothing) {
  ConnectFixture f;
  set_figures(*f.state, 7.0);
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

}  // namespace
}  // namespace morvalen::app::market_data
