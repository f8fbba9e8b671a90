#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/market_data/connect_l1.hpp"
#include "app/market_data/tests/l1_fixture.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace morvalen::app::market_data {
namespace {

using boost::asio::awaitable;
using std::chrono::milliseconds;

struct L1 : L1Fixture {
  Result<void> connect(std::string symbol) {
    return run([&]() -> awaitable<Result<void>> { co_return co_await connect_l1(ctx(), symbol); });
  }
};

std::string status(const std::string& symbol, const std::string& protocol,
                   const std::string& level) {
  return R"({"connected":true,"symbol":")" + symbol + R"(","protocol":")" + protocol +
         R"(","level":")" + level + R"("})";
}

TEST(ConnectL1, BlankSymbolIsRefusedAndTheRunningConnectionStays) {
  L1 t;
  rt::Watch<bool> running(false);
  *t.state->l2_shutdown.blocking_lock() = std::move(running.tx);
  *t.state->l2_symbol.blocking_lock() = "OLD";
  for (const char* blank : {"", "   ", "\t\n"}) {
    auto r = t.connect(blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Symbol cannot be empty");
  }
  EXPECT_FALSE(running.rx.borrow());
  EXPECT_TRUE(t.has_shutdown());
  EXPECT_EQ(t.symbol(), "OLD");
  EXPECT_TRUE(t.emitter->emissions().empty());
  EXPECT_TRUE(t.starts.empty());
}

TEST(ConnectL1, PlaceholderServiceHostNamesTheSettingToSet) {
  struct Case {
    std::string protocol;
    std::string setting;
  };
  for (const Case& c :
       {Case{"quic", "quic_url"}, Case{"ws", "remote"}, Case{"quic-tunnel", "tunnel_quic_url"}}) {
    L1 t;
    t.store_key("k");
    t.set_l2([&](core::L2Config& l2) {
      const core::L2Config defaults;
      l2.protocol = c.protocol;
      l2.quic_url = defaults.quic_url;
      l2.remote = defaults.remote;
      l2.tunnel_quic_url = defaults.tunnel_quic_url;
      l2.tunnel_ibkr_host = "tws.local";
    });
    auto r = t.connect("xyz");
    ASSERT_FALSE(r) << c.protocol;
    EXPECT_EQ(r.error(), "Set the depth service's address in the l2 setting " + c.setting +
                             ": depth-service.invalid is a placeholder that reaches no server");
    EXPECT_TRUE(t.starts.empty());
    EXPECT_TRUE(t.statuses().empty());
    EXPECT_FALSE(t.live());
    EXPECT_EQ(t.symbol(), "XYZ");
  }
}

TEST(ConnectL1, QuicSettingsStartTheQuicClientAtLevelOne) {
  L1 t;
  t.store_key("k-123");
  t.set_l2([](core::L2Config& l2) { l2.luld_enabled = true; });
  *t.state->total_volume.blocking_lock() = 5000.0;
  *t.state->vwap_notional.blocking_lock() = 12.5;
  {
    auto book = t.state->order_book.blocking_lock();
    brellix::book_apply_update(*book, brellix::BookLevelUpdate{"X", 10.0, 100, 0});
  }
  ASSERT_TRUE(t.connect("  xyz "));

  ASSERT_EQ(t.starts.size(), 1u);
  const ClientStart& s = t.starts[0];
  EXPECT_TRUE(s.quic);
  EXPECT_EQ(s.url, L1Fixture::kQuicUrl);
  EXPECT_EQ(s.symbol, "XYZ");
  EXPECT_EQ(s.api_key, "k-123");
  EXPECT_TRUE(s.luld);
  EXPECT_TRUE(s.is_l1);

  EXPECT_EQ(t.statuses(), (std::vector<std::string>{status("XYZ", "quic", "l1")}));
  EXPECT_EQ(t.symbol(), "XYZ");
  EXPECT_TRUE(t.live());
  EXPECT_TRUE(t.has_shutdown());
  EXPECT_FALSE(t.has_depth_task());
  EXPECT_FALSE(t.has_command_tx());
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_TRUE(t.slot_running(k)) << k;
  EXPECT_TRUE(t.luld_running());
  EXPECT_TRUE(t.state->l2_aux_shutdown.blocking_lock()->has_value());
  {
    auto book = t.state->order_book.blocking_lock();
    EXPECT_EQ(book->symbol, "XYZ");
    EXPECT_EQ(book->update_count, 0u);
    EXPECT_TRUE(book->bids.empty());
  }
  EXPECT_EQ(*t.state->total_volume.blocking_lock(), 0.0);
  EXPECT_EQ(*t.state->vwap_notional.blocking_lock(), 0.0);
  EXPECT_FALSE(t.state->depth_refresh.load());
  EXPECT_EQ(*t.state->l2_status.blocking_lock(), (L2Status{"XYZ", "quic", "l1"}));
}

TEST(ConnectL1, TheSourceStreamsReachTheirTasks) {
  L1 t;
  ASSERT_TRUE(t.connect("XYZ"));
  ASSERT_TRUE(t.source.push(brellix::TradePrint{"10:00:00", "X", 10.5, 100}));
  ASSERT_TRUE(t.source.push(brellix::VolumeUpdate{2500.0, 10.25}));
  ASSERT_TRUE(t.source.push_status("service says hi"));
  ASSERT_TRUE(t.source.push(brellix::CompanyInfoData{"XYZ Corp", "Tech", "Soft"}));
  EXPECT_TRUE(
      testing::eventually([&] { return *t.state->total_volume.blocking_lock() == 2500.0; }));
  EXPECT_TRUE(testing::eventually([&] { return t.count("depth-status") == 1; }));
  EXPECT_TRUE(testing::eventually([&] { return t.count("company-info") == 1; }));
  EXPECT_TRUE(testing::eventually([&] {
    t.tick_once();
    return t.count("trades-batch") == 1;
  }));
  // Nothing feeds a ladder at level 1.
  EXPECT_EQ(t.count("depth-update"), 0u);
}

TEST(ConnectL1, ProtocolPicksTheClientAndTheLabel) {
  struct Case {
    std::string protocol;
    bool quic;
  };
  for (const Case& c : {Case{"quic", true}, Case{"ws", false}, Case{"", false}, Case{"QUIC", false},
                        Case{"websocket", false}}) {
    L1 t;
    t.set_l2([&](core::L2Config& l2) { l2.protocol = c.protocol; });
    ASSERT_TRUE(t.connect("abc")) << c.protocol;
    ASSERT_EQ(t.starts.size(), 1u);
    EXPECT_EQ(t.starts[0].quic, c.quic) << c.protocol;
    EXPECT_EQ(t.starts[0].url,
              c.quic ? "quic://depth.example.test:4433" : "wss://depth.example.test/api/ws/l2");
    EXPECT_FALSE(t.starts[0].api_key.has_value());
    EXPECT_EQ(t.statuses(), (std::vector<std::string>{status("ABC", c.protocol, "l1")}));
  }
}

TEST(ConnectL1, BrokerSourceSubscribesThroughTheBrokerAndReportsLevelTwo) {
  L1 t;
  t.set_l2([](core::L2Config& l2) { l2.market_data_source = "broker"; });
  t.connect_broker();
  ASSERT_TRUE(t.connect("xyz"));
  EXPECT_EQ(t.broker->calls(), (std::vector<testing::BrokerCall>{
                                   {"subscribe_depth", {"XYZ", ""}},
                                   {"subscribe_time_and_sales", {"XYZ", ""}},
                                   {"subscribe_quotes", {"XYZ"}},
                               }));
  EXPECT_EQ(t.statuses(), (std::vector<std::string>{status("XYZ", "broker", "l2")}));
  EXPECT_TRUE(t.live());
  EXPECT_FALSE(t.has_shutdown());
  EXPECT_TRUE(t.starts.empty());
  EXPECT_FALSE(t.slot_running(0));
}

TEST(ConnectL1, BrokerSourceWithoutABrokerStillReportsConnected) {
  L1 t;
  t.set_l2([](core::L2Config& l2) { l2.market_data_source = "broker"; });
  t.broker->script.subscribe_depth.always(err(core::BrokerError::io("down")));
  ASSERT_TRUE(t.connect("XYZ"));
  EXPECT_TRUE(t.broker->calls().empty());
  EXPECT_EQ(t.statuses(), (std::vector<std::string>{status("XYZ", "broker", "l2")}));
  EXPECT_TRUE(t.live());
}

TEST(ConnectL1, BrokerSourceNameIsExact) {
  L1 t;
  t.set_l2([](core::L2Config& l2) { l2.market_data_source = "Broker"; });
  t.connect_broker();
  ASSERT_TRUE(t.connect("XYZ"));
  ASSERT_EQ(t.starts.size(), 1u);
  EXPECT_EQ(t.statuses(), (std::vector<std::string>{status("XYZ", "quic", "l1")}));
}

TEST(ConnectL1, TunnelFailuresAreReportedAfterTheTeardown) {
  struct Case {
    std::string key;
    std::string host;
    bool bind_fails;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "", false, "API key is required for quic-tunnel mode"},
      {"", "tws.local", false, "API key is required for quic-tunnel mode"},
      {"k", "", false, "Tunnel IBKR Host is required for quic-tunnel mode"},
      {"k", "tws.local", true, "Failed to start tunnel: no route to the tunnel"},
  };
  for (const Case& c : cases) {
    L1 t;
    t.set_l2([&](core::L2Config& l2) {
      l2.protocol = "quic-tunnel";
      l2.tunnel_ibkr_host = c.host;
    });
    if (!c.key.empty())
      t.store_key(c.key);
    t.state->seams.bind_tunnel_listener =
        [](std::string, std::string, std::string,
           ShutdownReceiver) -> awaitable<Result<TunnelEndpoint, std::string>> {
      co_return err("no route to the tunnel");
    };
    rt::Watch<bool> previous(false);
    *t.state->l2_shutdown.blocking_lock() = std::move(previous.tx);
    auto r = t.connect("xyz");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(previous.rx.borrow()) << "the previous connection was not ended";
    EXPECT_EQ(t.symbol(), "XYZ");
    EXPECT_FALSE(t.live());
    EXPECT_TRUE(t.has_shutdown());
    EXPECT_TRUE(t.statuses().empty());
    EXPECT_FALSE(t.slot_running(0));
  }
}

struct Tunnelled : L1 {
  testing::FakeTws tws;
  std::vector<std::string> bound;  // url|key|service

  Tunnelled() {
    set_l2([](core::L2Config& l2) {
      l2.protocol = "quic-tunnel";
      l2.tunnel_ibkr_host = "tws.local";
    });
    store_key("k-9");
    const std::uint16_t port = tws.port();
    state->seams.bind_tunnel_listener =
        [this, port](std::string url, std::string key, std::string service,
                     ShutdownReceiver) -> awaitable<Result<TunnelEndpoint, std::string>> {
      bound.push_back(url + "|" + key + "|" + service);
      co_return TunnelEndpoint{"127.0.0.1", port};
    };
  }
  // The runtime ends before the fake TWS: a client's reader thread that sees the peer close
  // posts into the runtime, which must not be in its teardown then.
  ~Tunnelled() { runtime.shutdown(); }
};

TEST(ConnectL1, TunnelledFeedRunsWithoutDepth) {
  Tunnelled t;
  ASSERT_TRUE(t.connect("xyz"));
  EXPECT_EQ(t.bound, (std::vector<std::string>{"quic://tunnel.example.test:4433|k-9|ibkr"}));
  EXPECT_EQ(t.statuses(), (std::vector<std::string>{status("XYZ", "quic-tunnel", "l1")}));
  EXPECT_TRUE(t.state->ibkr_depth_client.blocking_lock()->get() != nullptr);
  EXPECT_FALSE(t.has_depth_task());
  // Trades, volume and company information flow; the status and band streams end at once.
  EXPECT_TRUE(t.slot_running(0));
  EXPECT_TRUE(t.slot_running(1));
  EXPECT_TRUE(testing::eventually([&] { return !t.slot_running(3) && !t.luld_running(); }));
  EXPECT_TRUE(t.tws.wait_for_request(97));          // tick-by-tick trades
  EXPECT_TRUE(t.tws.requests_with_id(10).empty());  // no market depth
}

TEST(ConnectL1, TunnelledFeedThatCannotConnectNamesTheFailure) {
  Tunnelled t;
  const std::uint16_t closed = [] {
    testing::FakeTws gone;
    return gone.port();
  }();
  t.state->seams.bind_tunnel_listener =
      [closed](std::string, std::string, std::string,
               ShutdownReceiver) -> awaitable<Result<TunnelEndpoint, std::string>> {
    co_return TunnelEndpoint{"127.0.0.1", closed};
  };
  auto r = t.connect("xyz");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("IBKR L1 connect via tunnel failed: ", 0), 0u) << r.error();
  EXPECT_TRUE(t.statuses().empty());
  EXPECT_FALSE(t.live());
  EXPECT_TRUE(t.has_shutdown());
}

TEST(ConnectL1, ReplacesARunningConnectionAndItsTasks) {
  L1 t;
  ASSERT_TRUE(t.connect("AAA"));
  // A depth task as a level-2 connection leaves it.
  rt::Watch<bool> depth_stop(false);
  {
    auto rx = depth_stop.rx;
    TaskHandle depth = t.start([rx]() mutable -> awaitable<void> { (void)co_await rx.changed(); });
    *t.state->depth_task.blocking_lock() = std::move(depth);
  }
  ASSERT_TRUE(t.connect("BBB"));
  EXPECT_FALSE(t.has_depth_task());
  EXPECT_EQ(t.symbol(), "BBB");
  EXPECT_EQ(t.statuses(),
            (std::vector<std::string>{status("AAA", "quic", "l1"), status("BBB", "quic", "l1")}));
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_TRUE(t.slot_running(k)) << k;
  // The first connection's streams were let go; the second's are read.
  EXPECT_FALSE(t.source_of_start(0).push(brellix::VolumeUpdate{1.0, 1.0}));
  EXPECT_TRUE(t.source_of_start(1).push(brellix::VolumeUpdate{1.0, 1.0}));
}

TEST(ConnectL1, ConnectsStartedTogetherRunOneAfterTheOther) {
  L1 t;
  t.broker->hold("subscribe_depth");
  t.connect_broker();
  *t.state->l2_symbol.blocking_lock() = "OLD";
  // The first connect waits in its teardown's broker call while the second queues behind it.
  auto a =
      t.start([&]() -> awaitable<Result<void>> { co_return co_await connect_l1(t.ctx(), "AAA"); });
  ASSERT_TRUE(t.broker->wait_for_calls("subscribe_depth", 1));
  auto b =
      t.start([&]() -> awaitable<Result<void>> { co_return co_await connect_l1(t.ctx(), "BBB"); });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(t.broker->call_count("subscribe_depth"), 1u);
  t.broker->release("subscribe_depth");
  auto ra = a.wait_for(milliseconds(10'000));
  auto rb = b.wait_for(milliseconds(10'000));
  ASSERT_TRUE(ra && *ra && **ra);
  ASSERT_TRUE(rb && *rb && **rb);
  EXPECT_EQ(t.statuses(),
            (std::vector<std::string>{status("AAA", "quic", "l1"), status("BBB", "quic", "l1")}));
  EXPECT_EQ(t.symbol(), "BBB");
  // The second connect's teardown asked the broker to drop AAA.
  const auto drops = t.broker->calls_of("subscribe_depth");
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[1], (testing::BrokerCall{"subscribe_depth", {"", "AAA"}}));
  EXPECT_FALSE(t.source_of_start(0).push(brellix::VolumeUpdate{1.0, 1.0}));
  EXPECT_TRUE(t.source_of_start(1).push(brellix::VolumeUpdate{1.0, 1.0}));
}

}  // namespace
}  // namespace morvalen::app::market_data
