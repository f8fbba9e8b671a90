#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/market_data/connect_l2.hpp"
#include "app/market_data/depth_update_task.hpp"
#include "app/market_data/forwarding_tasks.hpp"
#include "app/market_data/teardown.hpp"
#include "app/market_data/tests/connect_fixture.hpp"
#include "testing/fake_depth/fake_quic_service.hpp"
#include "testing/fake_depth/fake_ws_service.hpp"
#include "testing/fake_depth/log_capture.hpp"
#include "testing/fake_depth/msgpack_writer.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace morvalen::app::market_data {

void ConnectFixture::teardown() {
  run([&]() -> boost::asio::awaitable<void> { co_await teardown_l2_session(*state); });
}

namespace {

using boost::asio::awaitable;
using std::chrono::milliseconds;
using testing::BrokerCall;

Result<void> connect(ConnectFixture& f, std::string symbol, std::uint64_t depth) {
  return f.run(
      [&]() -> awaitable<Result<void>> { co_return co_await connect_l2(f.ctx(), symbol, depth); });
}
Result<void> connect_keeping_depth(ConnectFixture& f, std::string symbol) {
  return f.run([&]() -> awaitable<Result<void>> {
    co_return co_await connect_l2_for_symbol(f.ctx(), symbol);
  });
}

constexpr const char* kBrokerStatus =
    R"({"connected":true,"symbol":"AAPL","protocol":"broker","level":"l2"})";

TEST(ConnectL2, SymbolAndDepthRules) {
  ConnectFixture f;
  f.use_broker_source();
  ASSERT_TRUE(connect(f, " \taapl ", 5));
  EXPECT_EQ(f.depth(), 10u);
  EXPECT_EQ(f.symbol(), "AAPL");
  EXPECT_EQ(f.state->order_book.blocking_lock()->symbol, "AAPL");

  ASSERT_TRUE(connect(f, "aapl", 50));
  EXPECT_EQ(f.depth(), 50u);  // no upper bound here

  f.emitter->clear();
  auto r = connect(f, "  \u00a0 ", 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Symbol cannot be empty");
  EXPECT_EQ(f.depth(), 50u);
  EXPECT_TRUE(f.live());  // the running connection was left alone
  EXPECT_TRUE(f.emitter->emissions().empty());

  *f.state->l2_depth.blocking_lock() = 3;
  ASSERT_TRUE(connect_keeping_depth(f, "msft"));
  EXPECT_EQ(f.depth(), 10u);
  EXPECT_EQ(f.symbol(), "MSFT");
  r = connect_keeping_depth(f, " ");
  EXPECT_EQ(r.error(), "Symbol cannot be empty");
}

TEST(ConnectL2, BrokerSourceWithoutABrokerStillReportsConnected) {
  ConnectFixture f;
  f.use_broker_source();
  *f.state->broker.blocking_lock() = f.broker;  // stored but not connected
  ASSERT_TRUE(connect(f, "AAPL", 10));
  EXPECT_EQ(f.statuses(), (std::vector<std::string>{kBrokerStatus}));
  EXPECT_TRUE(f.live());
  EXPECT_TRUE(f.broker->calls().empty());
  EXPECT_FALSE(f.state->l2_shutdown.blocking_lock()->has_value());
  EXPECT_FALSE(f.state->depth_task.blocking_lock()->has_value());
}

TEST(ConnectL2, BrokerSourceSubscribesAndTheNextConnectUnsubscribesFirst) {
  ConnectFixture f;
  f.use_broker_source();
  f.connect_broker();
  f.broker->script.subscribe_depth.then(err(core::BrokerError::io("refused")));
  f.broker->script.subscribe_time_and_sales.then_throw("boom");
  ASSERT_TRUE(connect(f, "AAPL", 10));
  ASSERT_TRUE(connect(f, "MSFT", 10));
  EXPECT_EQ(f.broker->calls(), (std::vector<BrokerCall>{
                                   {"subscribe_depth", {"AAPL", ""}},
                                   {"subscribe_time_and_sales", {"AAPL", ""}},
                                   {"subscribe_quotes", {"AAPL"}},
                                   {"subscribe_depth", {"", "AAPL"}},
                                   {"subscribe_time_and_sales", {"", "AAPL"}},
                                   {"subscribe_depth", {"MSFT", ""}},
                                   {"subscribe_time_and_sales", {"MSFT", ""}},
                                   {"subscribe_quotes", {"MSFT"}},
                               }));
  EXPECT_EQ(f.statuses().size(), 2u);
  EXPECT_EQ(f.statuses()[1],
            R"({"connected":true,"symbol":"MSFT","protocol":"broker","level":"l2"})");
}

TEST(ConnectL2, AReconnectStartsWithAnEmptyBookFreshMetricsAndZeroFigures) {
  ConnectFixture f;
  f.use_broker_source();
  ASSERT_TRUE(connect(f, "AAPL", 10));
  {
    brellix::BookLevelUpdate row;
    row.price = 10.0;
    row.size = 5;
    brellix::book_apply_update(*f.state->order_book.blocking_lock(), row);
  }
  *f.state->vwap_notional.blocking_lock() = 100.0;
  *f.state->vwap_volume.blocking_lock() = 10.0;
  *f.state->vwap.blocking_lock() = 10.0;
  *f.state->total_volume.blocking_lock() = 10.0;
  f.state->depth_refresh = true;
  ASSERT_TRUE(connect(f, "AAPL", 10));
  EXPECT_EQ(f.state->order_book.blocking_lock()->update_count, 0u);
  EXPECT_EQ(f.state->order_book.blocking_lock()->bids.size(), 0u);
  EXPECT_FALSE(f.state->depth_refresh.load());
  EXPECT_EQ(*f.state->vwap_notional.blocking_lock(), 0.0);
  EXPECT_EQ(*f.state->vwap.blocking_lock(), 0.0);
}

// Each failure after the teardown: its text; the symbol is set, the book new, nothing live
// and nothing sent.
TEST(ConnectL2, FailureTexts) {
  struct Case {
    const char* name;
    std::function<void(ConnectFixture&)> setup;
    std::string error;
  };
  const std::string placeholder = ": depth-service.invalid is a placeholder that reaches no server";
  std::vector<Case> cases = {
      {"case-different broker, default QUIC url",
       [](ConnectFixture& f) {
         f.settings([](core::L2Config& l2) { l2.market_data_source = "Broker"; });
       },
       "Set the depth service's address in the l2 setting quic_url" + placeholder},
      {"WebSocket with the default url",
       [](ConnectFixture& f) { f.settings([](core::L2Config& l2) { l2.protocol = "ws"; }); },
       "Set the depth service's address in the l2 setting remote" + placeholder},
      {"tunnel without a key, host empty too",
       [](ConnectFixture& f) {
         f.settings([](core::L2Config& l2) { l2.protocol = "quic-tunnel"; });
       },
       "API key is required for quic-tunnel mode"},
      {"tunnel without a host",
       [](ConnectFixture& f) {
         f.set_key("k-1");
         f.settings([](core::L2Config& l2) { l2.protocol = "quic-tunnel"; });
       },
       "Tunnel IBKR Host is required for quic-tunnel mode"},
      {"tunnel with the default url",
       [](ConnectFixture& f) {
         f.set_key("k-1");
         f.settings([](core::L2Config& l2) {
           l2.protocol = "quic-tunnel";
           l2.tunnel_ibkr_host = "tws.example";
         });
       },
       "Set the depth service's address in the l2 setting tunnel_quic_url" + placeholder},
      {"tunnel that does not start",
       [](ConnectFixture& f) {
         f.set_key("k-1");
         f.settings([](core::L2Config& l2) {
           l2.protocol = "quic-tunnel";
           l2.tunnel_ibkr_host = "tws.example";
           l2.tunnel_quic_url = "quic://127.0.0.1:9";
         });
         f.state->seams.bind_tunnel_listener =
             [](std::string, std::string, std::string,
                ShutdownReceiver) -> awaitable<Result<TunnelEndpoint, std::string>> {
           co_return err("Failed to bind tunnel listener");
         };
       },
       "Failed to start tunnel: Failed to bind tunnel listener"},
      {"no depth-service client in this build",
       [](ConnectFixture& f) {
         f.state->seams.start_depth_client = default_backend_seams().start_depth_client;
         f.settings([](core::L2Config& l2) { l2.quic_url = "quic://127.0.0.1:9"; });
       },
       "The depth-service client is not available in this build"},
  };
  for (auto& c : cases) {
    ConnectFixture f;
    f.use_broker_source();
    ASSERT_TRUE(connect(f, "OLD", 10));
    f.settings([](core::L2Config& l2) { l2.market_data_source = "ibkr"; });
    c.setup(f);
    f.emitter->clear();
    auto r = connect(f, "aapl", 10);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(f.symbol(), "AAPL") << c.name;
    EXPECT_EQ(f.state->order_book.blocking_lock()->symbol, "AAPL");
    EXPECT_FALSE(f.live()) << c.name;
    EXPECT_TRUE(f.statuses().empty()) << c.name;
    EXPECT_TRUE(f.state->l2_shutdown.blocking_lock()->has_value()) << c.name;
    EXPECT_FALSE(f.state->depth_task.blocking_lock()->has_value()) << c.name;
  }
}

TEST(ConnectL2, TunnelWhoseTwsFeedFailsKeepsTheTunnelUntilTheNextTeardown) {
  ConnectFixture f;
  f.set_key("k-1");
  f.settings([](core::L2Config& l2) {
    l2.protocol = "quic-tunnel";
    l2.tunnel_ibkr_host = "tws.example";
    l2.tunnel_quic_url = "quic://127.0.0.1:9";
  });
  std::optional<ShutdownReceiver> tunnel_signal;
  std::uint16_t closed_port = 0;
  {
    testing::FakeTws gone;  // a port nothing listens on once this ends
    closed_port = gone.port();
  }
  f.state->seams.bind_tunnel_listener =
      [&](std::string, std::string, std::string,
          ShutdownReceiver rx) -> awaitable<Result<TunnelEndpoint, std::string>> {
    tunnel_signal = rx;
    co_return TunnelEndpoint{"127.0.0.1", closed_port};
  };
  auto r = connect(f, "AAPL", 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("IBKR connect via tunnel failed: ")) << r.error();
  ASSERT_TRUE(tunnel_signal);
  EXPECT_FALSE(tunnel_signal->borrow());
  f.teardown();
  EXPECT_TRUE(tunnel_signal->borrow());
}

TEST(ConnectL2, TunnelFeedThroughTheListenerToTws) {
  // Outlives the fixture's runtime: a client's reader that sees the peer close posts into it.
  testing::FakeTws tws;
  ConnectFixture f;
  testing::LogCapture log({"morvalen2::l2_cmds"});
  f.set_key("k-1");
  f.settings([](core::L2Config& l2) {
    l2.protocol = "quic-tunnel";
    l2.tunnel_ibkr_host = "tws.example";
    l2.tunnel_quic_url = "quic://127.0.0.1:9?api_key=k-1";
  });
  std::vector<std::string> asked;
  f.state->seams.bind_tunnel_listener =
      [&](std::string url, std::string key, std::string service,
          ShutdownReceiver) -> awaitable<Result<TunnelEndpoint, std::string>> {
    asked = {url, key, service};
    co_return TunnelEndpoint{"127.0.0.1", tws.port()};
  };
  ASSERT_TRUE(connect(f, "AAPL", 12));
  EXPECT_EQ(asked, (std::vector<std::string>{"quic://127.0.0.1:9?api_key=k-1", "k-1", "ibkr"}));
  EXPECT_EQ(f.statuses(),
            (std::vector<std::string>{
                R"({"connected":true,"symbol":"AAPL","protocol":"quic-tunnel","level":"l2"})"}));
  EXPECT_NE(*f.state->ibkr_depth_client.blocking_lock(), nullptr);
  EXPECT_FALSE(f.state->depth_command_tx.blocking_lock()->has_value());
  const std::string started =
      "info|morvalen2::l2_cmds|L2: tunnel started on 127.0.0.1:" + std::to_string(tws.port()) +
      " -> quic://127.0.0.1:9?api_key=*** -> tws.example";
  EXPECT_EQ(log.count(started), 1u) << log.lines().back();

  auto depth_req = tws.wait_for_request(10);
  ASSERT_TRUE(depth_req);
  ASSERT_GE(depth_req->size(), 3u);
  EXPECT_EQ((*depth_req)[depth_req->size() - 3], "12");  // rows: the ladder depth
  // No status texts and no bands come from TWS: those two tasks are over at once.
  ASSERT_TRUE(testing::eventually([&] {
    auto slots = f.state->l2_task_handles.blocking_lock();
    auto luld = f.state->luld_task.blocking_lock();
    return (*slots)[3]->is_finished() && (*luld)->is_finished() && !(*slots)[0]->is_finished();
  }));
  f.teardown();
  EXPECT_EQ(*f.state->ibkr_depth_client.blocking_lock(), nullptr);
}

TEST(ConnectL2, WebSocketServiceOnLoopbackFillsTheLadder) {
  ConnectFixture f;
  f.set_key("k-2");
  std::mutex seen_m;
  std::vector<std::string> seen;
  testing::FakeWsService service(false, [&](testing::FakeDepthWsPeer& peer) {
    {
      std::lock_guard lock(seen_m);
      seen.push_back(peer.target());
    }
    if (auto m = peer.read()) {
      std::lock_guard lock(seen_m);
      seen.push_back(m->data);
    }
    auto row = testing::depth_envelope(1, "AAPL", 0, 0, "bid", 10.25, 300, "ARCA");
    peer.send_binary(std::string(row.begin(), row.end()));
    while (peer.read()) {
    }
  });
  f.settings([&](core::L2Config& l2) {
    l2.protocol = "";
    l2.remote = service.url();
  });
  ASSERT_TRUE(connect(f, "aapl", 10));
  EXPECT_EQ(f.statuses(), (std::vector<std::string>{
                              R"({"connected":true,"symbol":"AAPL","protocol":"","level":"l2"})"}));
  EXPECT_TRUE(f.state->depth_command_tx.blocking_lock()->has_value());
  ASSERT_TRUE(
      testing::eventually([&] { return f.state->order_book.blocking_lock()->update_count == 1; }));
  f.clock->advance(milliseconds(100));
  ASSERT_TRUE(testing::eventually([&] { return f.count("depth-update") >= 1; }));
  EXPECT_EQ(f.payloads("depth-update").back()["best_bid"], 10.25);
  {
    std::lock_guard lock(seen_m);
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0], "/api/ws/l2?api_key=k-2");
  }
  f.teardown();
  EXPECT_FALSE(f.state->depth_command_tx.blocking_lock()->has_value());
}

// Ladders sent while the page was last told the link is down that repeat the last book sent
// before it heard so: the frozen book of the link that fell.
std::size_t frozen_ladders(const testing::RecordingEmitter& emitter) {
  std::vector<double> last_sent;
  std::optional<std::vector<double>> fallen;
  std::size_t frozen = 0;
  for (const auto& e : emitter.emissions()) {
    if (e.event == "l2-connection-status") {
      if (nlohmann::json::parse(e.json).at("connected") == false)
        fallen = last_sent;
      else
        fallen.reset();
    } else if (e.event == "depth-update") {
      const nlohmann::json update = nlohmann::json::parse(e.json);
      std::vector<double> bids;
      for (const auto& level : update.at("bids"))
        bids.push_back(level.at("price").get<double>());
      if (fallen && !fallen->empty() && bids == *fallen)
        ++frozen;
      last_sent = std::move(bids);
    }
  }
  return frozen;
}

// Waits in a task until the gate is open.
awaitable<void> gate_open(ShutdownReceiver gate) {
  for (;;) {
    if (gate.borrow())
      co_return;
    const bool alive = co_await gate.changed();
    if (!alive)
      co_return;
  }
}

TEST(ConnectL2, QuicServiceLinkLossIsReportedAndTheReconnectStartsTheLadderAgain) {
  ConnectFixture f;
  testing::FakeQuicService service(f.runtime, brellix::kDepthServiceAlpn);
  f.set_key("k-3");
  f.settings([&](core::L2Config& l2) { l2.quic_url = service.url(); });
  rt::Watch<bool> drop(false);
  rt::Watch<bool> answer_again(false);
  std::vector<std::string> lines;
  auto serving = f.start([&]() -> awaitable<void> {
    for (int n = 0; n < 2; ++n) {
      auto conn = co_await service.accept();
      if (!conn)
        co_return;
      auto control = co_await conn->incoming_bidi().accept();
      if (!control)
        co_return;
      if (auto l = co_await testing::read_line(*control))
        lines.push_back(*l);
      if (n == 1)
        co_await gate_open(answer_again.rx);
      (void)co_await testing::write_text(*control, "{\"status\":\"ok\"}\n");
      if (auto l = co_await testing::read_line(*control))
        lines.push_back(*l);
      if (n == 0) {
        for (int k = 0; k < 3; ++k) {
          auto row = testing::depth_envelope(k + 1, "AAPL", k, 0, "bid", 10.0 - k * 0.01, 100);
          (void)co_await testing::send_frame(*conn, row);
        }
        co_await gate_open(drop.rx);
        conn->close(0, "maintenance");
      } else {
        auto row = testing::depth_envelope(1, "AAPL", 0, 0, "bid", 9.5, 100);
        (void)co_await testing::send_frame(*conn, row);
        co_await conn->wait_closed();
      }
    }
  });
  auto tick = [&] { f.tick_once(); };

  ASSERT_TRUE(connect(f, "aapl", 10));
  const std::string up = R"({"connected":true,"symbol":"AAPL","protocol":"quic","level":"l2"})";
  const std::string down = R"({"connected":false,"symbol":"AAPL","protocol":"quic","level":"l2"})";
  EXPECT_EQ(f.statuses(), (std::vector<std::string>{up}));
  ASSERT_TRUE(
      testing::eventually([&] { return f.state->order_book.blocking_lock()->bids.size() == 3; }));
  tick();
  ASSERT_TRUE(testing::eventually([&] {
    auto p = f.payloads("depth-update");
    return !p.empty() && p.back()["bids"].size() == 3;
  }));

  drop.tx.send(true);
  for (int k = 0; k < 100 && f.statuses().size() < 2; ++k) {
    tick();
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_EQ(f.statuses(), (std::vector<std::string>{up, down}));
  // A ladder asked for goes out no more; the refresh taken in shows that the ladder task, too,
  // has looked at the link since.
  const std::size_t sent = f.count("depth-update");
  f.state->depth_refresh = true;
  tick();
  ASSERT_TRUE(testing::eventually([&] { return !f.state->depth_refresh.load(); }));
  EXPECT_EQ(f.count("depth-update"), sent);
  answer_again.tx.send(true);
  ASSERT_TRUE(
      testing::eventually([&] { return f.state->order_book.blocking_lock()->update_count == 1; }));
  EXPECT_EQ(f.state->order_book.blocking_lock()->bids.size(), 1u);
  for (int k = 0; k < 100 && f.statuses().size() < 3; ++k) {
    tick();
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(f.statuses(), (std::vector<std::string>{up, down, up}));
  tick();
  ASSERT_TRUE(testing::eventually([&] {
    auto p = f.payloads("depth-update");
    return p.back()["bids"].size() == 1 && p.back()["best_bid"] == 9.5;
  }));
  EXPECT_EQ(frozen_ladders(*f.emitter), 0u);

  f.teardown();
  ASSERT_TRUE(ended(serving));
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"action":"auth","api_key":"k-3"})",
                                             R"({"action":"subscribe","symbol":"AAPL"})",
                                             R"({"action":"auth","api_key":"k-3"})",
                                             R"({"action":"subscribe","symbol":"AAPL"})"}));
}

// The bid prices of the page's ladder after the emissions so far, replayed in order: the page
// starts its ladder empty on every "l2-connection-status" and takes each "depth-update".
std::vector<double> page_bids(const testing::RecordingEmitter& emitter) {
  std::vector<double> bids;
  for (const auto& e : emitter.emissions()) {
    if (e.event == "l2-connection-status") {
      bids.clear();
    } else if (e.event == "depth-update") {
      bids.clear();
      const nlohmann::json update = nlohmann::json::parse(e.json);
      for (const auto& level : update.at("bids"))
        bids.push_back(level.at("price").get<double>());
    }
  }
  return bids;
}

// A depth service that stops answering without closing: the client notices within its idle
// time-out (QUIC's own, or the WebSocket's unanswered ping), the page hears the link is down
// and its ladder empties.
TEST(ConnectL2, AServiceThatStopsAnsweringEmptiesTheLadder) {
  for (const bool quic : {true, false}) {
    SCOPED_TRACE(quic ? "quic" : "ws");
    ConnectFixture f;
    f.set_key("k-7");
    f.state->seams.start_depth_client =
        [](bool is_quic, std::string url, std::string symbol, std::optional<std::string> key,
           bool luld, bool is_l1,
           ShutdownReceiver shutdown) -> Result<brellix::DepthClientHandle, std::string> {
      if (is_quic) {
        brellix::QuicDepthOptions o;
        o.ca_file = testing::test_ca_file();
        o.reconnect_pause = milliseconds(50);
        o.idle_timeout = milliseconds(1000);
        return brellix::start_quic_depth_client(std::move(url), std::move(symbol), std::move(key),
                                                luld, is_l1, std::move(shutdown), o);
      }
      brellix::WsDepthOptions o;
      o.reconnect_pause = milliseconds(50);
      o.handshake_timeout = milliseconds(3000);
      o.idle_timeout = milliseconds(1000);
      return brellix::start_ws_depth_client(std::move(url), std::move(symbol), std::move(key), luld,
                                            is_l1, std::move(shutdown), o);
    };
    const auto row = testing::depth_envelope(1, "AAPL", 0, 0, "bid", 10.25, 300);
    // Released at the end: until then the service holds its connections and sends nothing.
    rt::Watch<bool> resume(false);
    std::mutex hung_m;
    std::condition_variable hung_cv;
    bool released = false;
    std::shared_ptr<testing::FakeQuicService> quic_service;
    std::optional<testing::FakeWsService> ws_service;  // joins its scripts before the above go
    std::optional<rt::JoinHandle<void>> serving;
    std::string protocol;
    if (quic) {
      quic_service =
          std::make_shared<testing::FakeQuicService>(f.runtime, brellix::kDepthServiceAlpn);
      f.settings([&](core::L2Config& l2) { l2.quic_url = quic_service->url(); });
      serving =
          f.start([](std::shared_ptr<testing::FakeQuicService> service,
                     std::vector<std::uint8_t> row, ShutdownReceiver resume) -> awaitable<void> {
            auto conn = co_await service->accept();
            if (!conn)
              co_return;
            auto control = co_await testing::accept_control(*conn);
            if (!control)
              co_return;
            (void)co_await testing::read_line(control->stream);
            (void)co_await testing::send_frame(*conn, row);
            co_await gate_open(resume);
          }(quic_service, row, resume.rx));
      protocol = "quic";
    } else {
      ws_service.emplace(false, [&](testing::FakeDepthWsPeer& peer) {
        (void)peer.read();
        peer.send_binary(std::string(row.begin(), row.end()));
        std::unique_lock lock(hung_m);
        hung_cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
      });
      f.settings([&](core::L2Config& l2) {
        l2.protocol = "";
        l2.remote = ws_service->url();
      });
    }
    const std::string up =
        R"({"connected":true,"symbol":"AAPL","protocol":")" + protocol + R"(","level":"l2"})";
    const std::string down =
        R"({"connected":false,"symbol":"AAPL","protocol":")" + protocol + R"(","level":"l2"})";

    ASSERT_TRUE(connect(f, "aapl", 10));
    ASSERT_TRUE(
        testing::eventually([&] { return f.state->order_book.blocking_lock()->bids.size() == 1; }));
    f.tick_once();
    ASSERT_TRUE(testing::eventually([&] { return page_bids(*f.emitter).size() == 1; }));

    for (int k = 0; k < 600 && f.statuses().size() < 2; ++k) {
      f.tick_once();
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(f.statuses(), (std::vector<std::string>{up, down}));
    EXPECT_TRUE(page_bids(*f.emitter).empty());

    f.teardown();
    resume.tx.send(true);
    {
      std::lock_guard lock(hung_m);
      released = true;
    }
    hung_cv.notify_all();
    if (serving) {
      EXPECT_TRUE(ended(*serving));
    }
  }
}

// Waits in a task until the watch holds at least `n`.
awaitable<void> count_reached(rt::WatchReceiver<int> count, int n) {
  for (;;) {
    if (count.borrow() >= n)
      co_return;
    const bool alive = co_await count.changed();
    if (!alive)
      co_return;
  }
}

// The bids connection n of the service sends: four rows from 10+n down on even connections,
// two on odd ones, so a row left from the connection before shows as a row too many.
std::vector<double> book_of(int n) {
  std::vector<double> bids;
  for (int k = 0; k < (n % 2 == 0 ? 4 : 2); ++k)
    bids.push_back(10.0 + n - k * 0.25);
  return bids;
}

// Connections 0..last of the depth service: connection n answers the login once `answers`
// reaches n + 1, sends book_of(n) the moment the client has subscribed, and closes once
// `drops` reaches n + 1; the last stays until the client leaves.
awaitable<void> serve_books(std::shared_ptr<testing::FakeQuicService> service, int last,
                            rt::WatchReceiver<int> answers, rt::WatchReceiver<int> drops) {
  for (int n = 0; n <= last; ++n) {
    auto conn = co_await service->accept();
    if (!conn)
      co_return;
    auto control = co_await conn->incoming_bidi().accept();
    if (!control)
      co_return;
    (void)co_await testing::read_line(*control);
    co_await count_reached(answers, n + 1);
    (void)co_await testing::write_text(*control, "{\"status\":\"ok\"}\n");
    (void)co_await testing::read_line(*control);
    const std::vector<double> bids = book_of(n);
    for (std::size_t k = 0; k < bids.size(); ++k) {
      auto row = testing::depth_envelope(k + 1, "AAPL", static_cast<std::int32_t>(k), 0, "bid",
                                         bids[k], 100);
      (void)co_await testing::send_frame(*conn, row);
    }
    if (n == last) {
      co_await conn->wait_closed();
      co_return;
    }
    co_await count_reached(drops, n + 1);
    conn->close(0, "maintenance");
  }
}

// The shared book holds exactly connection n's book, once its last row is in.
::testing::AssertionResult holds_book_of(BackendState& state, int n) {
  const std::vector<double> want = book_of(n);
  const bool in = testing::eventually([&] {
    // The depth task replaces the book: the entry is read while the lock is held.
    auto book = state.order_book.blocking_lock();
    const brellix::BookEntry* last = book->bids.find(static_cast<std::int32_t>(want.size() - 1));
    return last != nullptr && last->price == want.back();
  });
  if (!in)
    return ::testing::AssertionFailure() << "connection " << n << "'s book never came in";
  std::vector<double> bids;
  state.order_book.blocking_lock()->bids.for_each(
      [&](std::int32_t, const brellix::BookEntry& e) { bids.push_back(e.price); });
  if (bids != want)
    return ::testing::AssertionFailure()
           << "connection " << n << ": the book holds " << ::testing::PrintToString(bids);
  return ::testing::AssertionSuccess();
}

// The ladder and the link watch of one QUIC client. The link watch sees the client's flag
// through one the test sets after it, so the test says which of them looks first.
TEST(ConnectL2, AReconnectReportedAfterItsFirstBookWentOutSendsTheBookAgain) {
  ConnectFixture f;
  // Shared with the serving task, which may outlive a test stopped by a failed assertion.
  auto service = std::make_shared<testing::FakeQuicService>(f.runtime, brellix::kDepthServiceAlpn);
  rt::Watch<int> drops(0);
  rt::Watch<int> answers(1);
  auto serving = f.start(serve_books(service, 1, answers.rx, drops.rx));
  auto ladder_clock = std::make_shared<testing::ManualClock>();
  auto link_clock = std::make_shared<testing::ManualClock>();
  auto tick = [](testing::ManualClock& clock) {
    const std::size_t taken = clock.ticks_taken();
    const std::size_t due = clock.advance(milliseconds(100));
    ASSERT_TRUE(clock.wait_ticks_taken(taken + due, milliseconds(2000)));
  };
  std::shared_ptr<rt::Flag> client_link;
  auto watched_link = std::make_shared<rt::Flag>(false);
  // Hands the client's flag on to the link watch once it holds `up`.
  auto relay = [&](bool up) {
    ASSERT_TRUE(testing::eventually([&] { return client_link->load() == up; }));
    watched_link->store(up);
  };
  auto started = f.run([&]() -> awaitable<std::vector<rt::JoinHandle<void>>> {
    brellix::QuicDepthOptions o;
    o.ca_file = testing::test_ca_file();
    o.reconnect_pause = milliseconds(20);
    brellix::DepthClientHandle client = brellix::start_quic_depth_client(
        service->url(), "AAPL", std::string("k-6"), false, false, f.stop.rx, o);
    client_link = client.connected;
    LinkWatch link;
    link.connected = watched_link;
    link.symbol = "AAPL";
    link.protocol = "quic";
    link.level = "l2";
    link.state = f.state;
    std::vector<rt::JoinHandle<void>> tasks;
    tasks.push_back(rt::spawn(depth_update_task(f.emitter, f.state, std::move(client.depth_rx),
                                                f.stop.rx, ladder_clock, client.connected)));
    tasks.push_back(rt::spawn(depth_status_task(f.emitter, std::move(client.depth_status_rx),
                                                f.stop.rx, std::move(link), link_clock)));
    co_return tasks;
  });
  ASSERT_TRUE(ladder_clock->wait_ticks_taken(1, milliseconds(2000)));
  ASSERT_TRUE(link_clock->wait_ticks_taken(1, milliseconds(2000)));

  ASSERT_TRUE(holds_book_of(*f.state, 0));
  relay(true);
  tick(*ladder_clock);
  ASSERT_TRUE(testing::eventually([&] { return page_bids(*f.emitter) == book_of(0); }));

  // Down, seen by both tasks.
  drops.tx.send(1);
  relay(false);
  ASSERT_TRUE(testing::eventually([&] { return !f.statuses().empty(); }));
  ASSERT_EQ(f.statuses(),
            (std::vector<std::string>{
                R"({"connected":false,"symbol":"AAPL","protocol":"quic","level":"l2"})"}));
  // A ladder asked for goes out no more; the refresh taken in shows that the ladder task
  // has looked at the link since.
  const std::size_t sent = f.count("depth-update");
  f.state->depth_refresh = true;
  tick(*ladder_clock);
  ASSERT_TRUE(testing::eventually([&] { return !f.state->depth_refresh.load(); }));
  EXPECT_EQ(f.count("depth-update"), sent);

  // Back: the new book goes out before the link watch reports the link up.
  answers.tx.send(2);
  ASSERT_TRUE(holds_book_of(*f.state, 1));
  tick(*ladder_clock);
  ASSERT_TRUE(testing::eventually([&] { return page_bids(*f.emitter) == book_of(1); }));
  relay(true);
  ASSERT_TRUE(testing::eventually([&] { return f.statuses().size() == 2; }));
  for (int k = 0; k < 3 && page_bids(*f.emitter) != book_of(1); ++k) {
    tick(*ladder_clock);
    (void)testing::eventually([&] { return page_bids(*f.emitter) == book_of(1); },
                              milliseconds(50));
  }
  EXPECT_EQ(page_bids(*f.emitter), book_of(1));
  EXPECT_EQ(frozen_ladders(*f.emitter), 0u);

  f.stop.tx.send(true);
  for (const auto& task : started)
    EXPECT_TRUE(ended(task));
  ASSERT_TRUE(ended(serving));
}

// The same through the connect, every task on one clock: whichever of the ladder and the link
// watch the scheduler runs first at a tick, the page ends up with the new book.
TEST(ConnectL2, TheFirstBookAfterEachQuicReconnectStaysOnTheLadder) {
  ConnectFixture f;
  // Shared with the serving task, which may outlive a test stopped by a failed assertion.
  auto service = std::make_shared<testing::FakeQuicService>(f.runtime, brellix::kDepthServiceAlpn);
  f.set_key("k-5");
  f.settings([&](core::L2Config& l2) { l2.quic_url = service->url(); });
  constexpr int kReconnects = 4;
  rt::Watch<int> drops(0);
  rt::Watch<int> answers(1);
  auto serving = f.start(serve_books(service, kReconnects, answers.rx, drops.rx));
  auto tick = [&] { f.tick_once(); };

  ASSERT_TRUE(connect(f, "aapl", 10));
  for (int n = 0; n <= kReconnects; ++n) {
    ASSERT_TRUE(holds_book_of(*f.state, n));
    // Judged once the status of the connection is out too: the connect's, then a down and an
    // up for each reconnect.
    const std::size_t statuses = 1 + 2 * static_cast<std::size_t>(n);
    auto settled = [&] {
      return f.statuses().size() == statuses && page_bids(*f.emitter) == book_of(n);
    };
    for (int k = 0; k < 8 && !settled(); ++k) {
      tick();
      (void)testing::eventually(settled, milliseconds(250));
    }
    ASSERT_EQ(f.statuses().size(), statuses) << "connection " << n;
    ASSERT_EQ(page_bids(*f.emitter), book_of(n)) << "connection " << n;
    if (n == kReconnects)
      break;

    // The link goes down and is reported so; the service answers the next login once the
    // tasks have ticked through the time the client waits before it connects again.
    const std::size_t reported = f.statuses().size();
    drops.tx.send(n + 1);
    for (int k = 0; k < 100 && f.statuses().size() == reported; ++k) {
      tick();
      std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_EQ(f.statuses().size(), reported + 1) << "connection " << n;
    // A ladder asked for goes out no more; the refresh taken in shows that the ladder task has
    // looked at the link since.
    const std::size_t sent = f.count("depth-update");
    f.state->depth_refresh = true;
    tick();
    ASSERT_TRUE(testing::eventually([&] { return !f.state->depth_refresh.load(); }));
    EXPECT_EQ(f.count("depth-update"), sent);
    answers.tx.send(n + 2);
  }
  EXPECT_EQ(frozen_ladders(*f.emitter), 0u);
  f.teardown();
  ASSERT_TRUE(ended(serving));
}

TEST(ConnectL2, ConnectsRunOneAfterTheOtherAndTheSecondSymbolStays) {
  ConnectFixture f;
  f.use_broker_source();
  f.connect_broker();
  f.broker->hold("subscribe_quotes");
  auto first = f.start(
      [&]() -> awaitable<Result<void>> { co_return co_await connect_l2(f.ctx(), "AAPL", 10); });
  ASSERT_TRUE(f.broker->wait_for_calls("subscribe_quotes", 1));
  auto second = f.start(
      [&]() -> awaitable<Result<void>> { co_return co_await connect_l2(f.ctx(), "MSFT", 10); });
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(f.broker->call_count("subscribe_depth"), 1u);  // the second waits for the lock
  f.broker->release("subscribe_quotes");
  ASSERT_TRUE(ended(first) && ended(second));
  EXPECT_EQ(f.symbol(), "MSFT");
  EXPECT_EQ(f.statuses().size(), 2u);
  EXPECT_EQ(f.broker->calls_of("subscribe_depth"),
            (std::vector<BrokerCall>{{"subscribe_depth", {"AAPL", ""}},
                                     {"subscribe_depth", {"", "AAPL"}},
                                     {"subscribe_depth", {"MSFT", ""}}}));
}

TEST(ConnectL2, ADisconnectDuringAConnectComesAfterIt) {
  ConnectFixture f;
  f.use_broker_source();
  f.connect_broker();
  f.broker->hold("subscribe_quotes");
  auto connecting = f.start(
      [&]() -> awaitable<Result<void>> { co_return co_await connect_l2(f.ctx(), "AAPL", 10); });
  ASSERT_TRUE(f.broker->wait_for_calls("subscribe_quotes", 1));
  auto disconnecting =
      f.start([&]() -> awaitable<Result<void>> { co_return co_await disconnect_l2(f.ctx()); });
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_FALSE(disconnecting.is_finished());
  f.broker->release("subscribe_quotes");
  ASSERT_TRUE(ended(connecting) && ended(disconnecting));
  EXPECT_EQ(f.statuses(),
            (std::vector<std::string>{kBrokerStatus,
                                      R"({"connected":false,"symbol":"AAPL","protocol":null})"}));
  EXPECT_FALSE(f.live());
}

}  // namespace
}  // namespace morvalen::app::market_data
