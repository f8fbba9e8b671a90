// The shipped seams reach the real connects: each refuses a setting it cannot use with its own
// error rather than "not available".

#include "app/main/live_seams.hpp"

#include <gtest/gtest.h>

#include "testing/recording_emitter/recording_emitter.hpp"

#include "core/credentials/memory_store.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/tests/test_util.hpp"

namespace morvalen::app {
namespace {

TEST(LiveSeams, ReachTheRealConnects) {
  BackendSeams seams = live_backend_seams();

  core::Config dx;
  dx.broker.base_url = "ftp://127.0.0.1/";
  auto d = seams.connect_dxtrade(dx);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().display().find("not available"), std::string::npos) << d.error().display();

  core::Config ib;
  ib.broker.broker_type = core::BrokerType::Ibkr;
  ib.broker.gateway_address = "127.0.0.1:1";  // nothing listens there
  auto i = seams.connect_ibkr(ib);
  ASSERT_FALSE(i);
  EXPECT_NE(i.error().display().find("127.0.0.1:1"), std::string::npos) << i.error().display();

  EXPECT_TRUE(seams.credentials != nullptr);
}

TEST(LiveSeams, TheTunnelListensOnLoopback) {
  rt::Runtime runtime({.worker_threads = 2});
  BackendSeams seams = live_backend_seams();
  rt::Watch<bool> stop(false);
  auto bound = rt::testing::run(
      runtime, seams.bind_tunnel_listener("quic://127.0.0.1:9", "key", "ibkr", stop.rx));
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_EQ(bound->ip, "127.0.0.1");
  EXPECT_NE(bound->port, 0);
  stop.tx.send(true);
}

TEST(LiveSeams, TheMarketDataConnectIsTheRealOne) {
  rt::Runtime runtime({.worker_threads = 2});
  core::MemoryCredentialStore store;
  BackendSeams seams = live_backend_seams();
  seams.credentials = &store;
  auto state = make_backend_state(core::Morvalen2Config{}, std::move(seams));
  CommandContext ctx{state, std::make_shared<testing::RecordingEmitter>(), "main"};
  // The settings' reconnect acts only on the live symbol. The default settings name the
  // placeholder host: the real connect refuses it by name.
  *state->l2_symbol.blocking_lock() = "ABC";
  *state->l2_stream_live.blocking_lock() = true;
  auto r = rt::testing::run(runtime, state->seams.connect_l2_for_symbol(ctx, " abc "));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("l2 setting quic_url"), std::string::npos) << r.error();
  EXPECT_EQ(*state->l2_symbol.blocking_lock(), "ABC");

  rt::Watch<bool> stop(false);
  auto started = rt::testing::run(runtime, [&]() -> boost::asio::awaitable<bool> {
    auto h = state->seams.start_depth_client(false, "ws://127.0.0.1:9/api/ws/l2", "ABC",
                                             std::nullopt, false, false, stop.rx);
    co_return static_cast<bool>(h);
  }());
  EXPECT_TRUE(started);
  stop.tx.send(true);
}

}  // namespace
}  // namespace morvalen::app
