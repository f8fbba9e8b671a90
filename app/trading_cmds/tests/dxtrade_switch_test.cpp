// An account switch against the fake DXtrade server over loopback, with the real connect,
// streamer and commands: a stale account list the stream read before the switch was answered,
// applied by a busy streamer after the switch, must leave the page on the new account, and a
// close sized from the page's positions goes out for that account.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/backend_state.hpp"
#include "app/trading/lifecycle.hpp"
#include "app/trading_cmds/trading_cmds.hpp"
#include "core/credentials/credentials.hpp"
#include "core/credentials/memory_store.hpp"
#include "core/dxtrade/broker/connect.hpp"
#include "core/dxtrade/session/persisted_session.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "core/dxtrade/session/wire_log.hpp"
#include "core/dxtrade/stream/tests/stream_fixture.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "testing/fake_dxtrade/fake_dxtrade_world.hpp"
#include "testing/recording_emitter/recording_emitter.hpp"
#include "testing/temp_home/temp_home.hpp"

namespace morvalen::app::trading_cmds::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using morvalen::testing::FakeDxtradeWorld;
using morvalen::testing::FakeHttpResponse;
using morvalen::testing::FakeWorldOptions;
using morvalen::testing::FakeWsPeer;
using morvalen::testing::RecordedRequest;
using morvalen::testing::WsStep;

constexpr auto kWait = 60s;  // generous: the machine may be busy

json account(const std::string& id) {
  return {{"id", id}, {"accountCode", "C-" + id}, {"paperMoney", true}};
}

std::string message(const std::string& type, const std::string& acct, json body) {
  json m = {{"type", type}, {"body", std::move(body)}};
  if (!acct.empty())
    m["accountId"] = acct;
  return m.dump();
}

std::string accounts_naming(const std::string& current) {
  return message("ACCOUNTS", "",
                 {{"currentAccount", account(current)},
                  {"availableAccounts", json::array({account("A1"), account("A2")})}});
}

std::string positions(const std::string& acct, const std::string& symbol, int quantity) {
  return message("POSITIONS", acct,
                 json::array({{{"uid", acct + "-" + symbol},
                               {"accountId", acct},
                               {"positionKey", {{"positionCode", symbol}}},
                               {"quantity", quantity},
                               {"symbol", symbol}}}));
}

std::string orders(const std::string& acct, std::size_t count) {
  json list = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = acct + "-" + std::to_string(i);
    list.push_back({{"account", acct},
                    {"orderId", "O" + n},
                    {"orderCode", "OC" + n},
                    {"orderChainId", "CH" + n},
                    {"version", 1},
                    {"type", "LIMIT"},
                    {"instrument", "AAPL"},
                    {"side", "BUY"},
                    {"tif", "DAY"},
                    {"status", "WORKING"},
                    {"finalStatus", false},
                    {"quantity", 1},
                    {"filledQuantity", 0},
                    {"remainingQuantity", 1},
                    {"limitPrice", 9.0},
                    {"issueTime", "2026-12-16T14:30:00.000Z"},
                    {"transactionTime", "2026-12-16T14:30:00.000Z"}});
  }
  return message("ORDERS", acct, std::move(list));
}

std::string metrics(const std::string& acct, double equity) {
  return message("ACCOUNT_METRICS", acct, {{"allMetrics", {{"equity", equity}}}});
}

// The server side of the one stream: its first frame, then whatever the test queues, with the
// client's pings answered and its pongs noted.
class Server {
 public:
  Server() {
    FakeWorldOptions options;
    // Plain loopback: what is tested is the order of events, and a detached stream thread that
    // touched TLS could still hold the library's thread state when the process ends.
    options.tls = false;
    options.rest = [this](const RecordedRequest& r) { return rest(r); };
    options.live = [this](FakeWsPeer& peer, std::size_t) { live(peer); };
    world = std::make_unique<FakeDxtradeWorld>(std::move(options));
    world->add_stream({WsStep::live()});
  }
  ~Server() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    cv_.notify_all();
    world.reset();
  }

  void queue(std::string frame) {
    std::lock_guard lock(mu_);
    outbox_.push_back(std::move(frame));
    cv_.notify_all();
  }

  // After a disconnect: waits until the client's stream thread has closed its end, so that
  // none of its work outlives the test.
  bool wait_client_gone() {
    std::unique_lock lock(mu_);
    draining_ = true;
    cv_.notify_all();
    return cv_.wait_for(lock, kWait, [&] { return client_gone_; });
  }

  std::vector<json> placed() const {
    std::vector<json> out;
    for (const auto& r : world->requests_to("/api/orders/single"))
      out.push_back(json::parse(r.body));
    return out;
  }

  std::unique_ptr<FakeDxtradeWorld> world;

 private:
  std::optional<FakeHttpResponse> rest(const RecordedRequest& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (r.method == "POST" && path == "/api/prospectiveMetrics/orders/single")
      return FakeHttpResponse::text(200, "{}");
    if (r.method == "POST" && path == "/api/orders/single")
      return FakeHttpResponse::text(200, R"({"orderId":"N1"})");
    if (path == "/api/orders/historyToOrders")
      return FakeHttpResponse::text(200, "[]");
    if (r.method == "POST" && r.target == "/api/accounts/switch?accountId=A2") {
      // Just before the answer: a busy day's order list and an account list that still names
      // A1, and a ping whose pong says the client's stream thread has read both.
      queue(morvalen::testing::atmosphere_frame({orders("A1", 5000)}));
      queue(morvalen::testing::atmosphere_frame({accounts_naming("A1")}));
      ping_before_answer();
    }
    return std::nullopt;  // the world answers the switch (and never confirms it on the stream)
  }

  void ping_before_answer() {
    std::unique_lock lock(mu_);
    ping_asked_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, kWait, [&] { return pong_seen_ || ended_; });
  }

  void live(FakeWsPeer& peer) {
    peer.on_pong([this](const std::string& payload) {
      std::lock_guard lock(mu_);
      if (payload == "before-answer")
        pong_seen_ = true;
      cv_.notify_all();
    });
    const std::string first = morvalen::testing::atmosphere_frame(
        {dxtrade::test::kTid1, accounts_naming("A1"),
         message("DORU_DEFAULT_BROKERAGE_ROUTING", "",
                 {{"defaultRoutes", {{"A1", {{"STOCK", "R1"}}}, {"A2", {{"STOCK", "R1"}}}}}}),
         message(
             "USER_SETTINGS", "",
             {{"settings",
               {{"DEFAULT_ORDER_ROUTE_A1 STOCK", "R1"}, {"DEFAULT_ORDER_ROUTE_A2 STOCK", "R1"}}}}),
         positions("A1", "AAPL", 100), orders("A1", 1), metrics("A1", 25000),
         positions("A2", "TSLA", 50), orders("A2", 1), metrics("A2", 12000)});
    if (!peer.send_text(first))
      return;
    for (;;) {
      std::optional<std::string> next;
      bool ping = false;
      {
        std::unique_lock lock(mu_);
        if (ended_)
          return;
        if (draining_) {
          lock.unlock();
          while (peer.read()) {
          }
          lock.lock();
          client_gone_ = true;
          cv_.notify_all();
          return;
        }
        if (!outbox_.empty()) {
          next = std::move(outbox_.front());
          outbox_.pop_front();
        } else if (ping_asked_) {
          ping_asked_ = false;
          ping = true;
        }
      }
      if (next && !peer.send_text(*next))
        return;
      if (ping && !peer.send_ping("before-answer"))
        return;
      if (!next && !ping)
        peer.serve_for(2ms);  // answers the client's pings and reads its pongs
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> outbox_;
  bool ping_asked_ = false;
  bool pong_seen_ = false;
  bool ended_ = false;
  bool draining_ = false;
  bool client_gone_ = false;
};

bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class DxtradeSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dxtrade::set_wire_log_enabled(false);
    dxtrade::set_keepalive_secs(0);
    dxtrade::set_http_refresh_secs(0);
    dxtrade::set_periodic_log_secs(0);
    dxtrade::set_reuse_http_session(false);
    dxtrade::clear_persisted_session();
    store.put(core::credential_entry(core::kUsernameUser).value(), "trader");
    store.put(core::credential_entry(core::kPasswordUser).value(), "pw");

    BackendSeams seams;
    seams.credentials = &store;
    seams.connect_dxtrade = [this](core::Config config) {
      config.broker.base_url = server.world->base_url();
      dxtrade::DxTradeConnectOptions options;
      options.credentials = &store;
      options.timings = dxtrade::test::short_timings();
      // The switch's answer waits for the client to read a busy day's list: on a loaded
      // machine that takes seconds.
      options.timings.http_timeout = 120s;
      return dxtrade::dxtrade_connect(config.broker, config.account, options);
    };
    state = make_backend_state(core::Morvalen2Config{}, std::move(seams));
    state->timings.streamer_stop_wait = 10s;
    ctx = CommandContext{state, emitter, "main"};
  }
  void TearDown() override {
    if (state) {
      (void)rt::testing::run(runtime, trading::disconnect_broker(ctx), std::chrono::seconds(60));
      EXPECT_TRUE(server.wait_client_gone()) << "the stream thread did not close its end";
    }
    dxtrade::clear_persisted_session();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return rt::testing::run(runtime, std::move(task), std::chrono::seconds(60));
  }

  core::AppState trading() { return **state->trading_state.blocking_lock(); }

  morvalen::testing::TempHome home{"morvalen-dx-switch"};
  core::MemoryCredentialStore store;
  Server server;
  std::shared_ptr<morvalen::testing::RecordingEmitter> emitter =
      std::make_shared<morvalen::testing::RecordingEmitter>();
  rt::Runtime runtime{{.worker_threads = 2}};
  std::shared_ptr<BackendState> state;
  CommandContext ctx;
};

std::vector<std::string> symbols(const core::AppState& s) {
  std::vector<std::string> out;
  for (const auto& p : s.positions)
    out.push_back(p.symbol.value_or("?"));
  return out;
}

TEST_F(DxtradeSwitchTest,
       AStaleAccountListBehindABusyStreamerLeavesThePageAndOrdersOnTheNewAccount) {
  ASSERT_TRUE(run(trading::connect_broker(ctx)));
  ASSERT_TRUE(eventually([&] { return symbols(trading()) == std::vector<std::string>{"AAPL"}; }));
  // The other account's book, as the server streams it for every account.
  server.queue(morvalen::testing::atmosphere_frame({positions("A2", "TSLA", 50), orders("A2", 3)}));

  // The streamer is held at the journal by the order list, so the account list behind it
  // comes to the trading state only after the switch has been applied.
  std::optional<rt::AsyncMutex<std::optional<journal::JournalSender>>::Guard> journal;
  journal.emplace(state->order_log_tx.blocking_lock());
  auto switched = rt::spawn(runtime, switch_account(ctx, "A2"));
  ASSERT_TRUE(eventually([&] { return trading().current_account_id() == "A2"; }));
  journal.reset();
  auto done = switched.wait_for(kWait);
  ASSERT_TRUE(done && *done && **done) << "the switch did not succeed";

  // Neutral news after the switch: once it is applied, so is every event read before it.
  server.queue(morvalen::testing::atmosphere_frame({metrics("A1", 777)}));
  ASSERT_TRUE(eventually([&] {
    const auto s = trading();
    auto it = s.metrics_cache.find("A1");
    return it != s.metrics_cache.end() && it->second.equity == 777.0;
  }));

  const TradingStateAnswer answer = *run(get_trading_state(ctx));
  EXPECT_EQ(answer.account, "A2");
  ASSERT_TRUE(answer.state);
  EXPECT_EQ(symbols(*answer.state), std::vector<std::string>{"TSLA"});
  EXPECT_EQ(answer.state->orders.size(), 3u);
  for (const auto& o : answer.state->orders)
    EXPECT_EQ(o.account, "A2") << "an order list filed under the account shown";

  // The old account's position is not on the page, so nothing is sized from it.
  auto aapl = run(close_symbol_position(ctx, "AAPL", 1.0, std::nullopt));
  EXPECT_FALSE(aapl);
  auto tsla = run(close_symbol_position(ctx, "TSLA", 1.0, std::nullopt));
  ASSERT_TRUE(tsla) << tsla.error();
  const auto placed = server.placed();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].value("accountId", ""), "A2");
  EXPECT_EQ(placed[0]["legs"][0].value("symbol", ""), "TSLA");
  EXPECT_EQ(placed[0].value("orderSide", ""), "SELL");
  EXPECT_EQ(placed[0].value("quantity", 0.0), -50.0);
  EXPECT_EQ(placed[0]["legs"][0].value("positionEffect", ""), "CLOSING");
}

}  // namespace
}  // namespace morvalen::app::trading_cmds::test
