// The IBKR order stream into the journal end to end: a fake TWS on 127.0.0.1, the real IBKR
// adapter, connect_broker's refresh, the streamer and the journal file.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/journal/session_orders.hpp"
#include "app/journal/tests/journal_fixture.hpp"
#include "app/trading/lifecycle.hpp"
#include "app/trading/tests/trading_fixture.hpp"
#include "core/ibkr/tests/ibkr_fixture.hpp"

namespace morvalen::app::trading::test {
namespace {

using journal::testing::query_rows;
using journal::testing::Rows;
using journal::testing::try_query_rows;
using morvalen::testing::FakeOpenOrder;
using morvalen::testing::FakeOrderStatus;

FakeOpenOrder open_order(int id) {
  FakeOpenOrder o;
  o.order_id = id;
  o.status = "PreSubmitted";
  return o;
}

// The m-th status change of an order (m from 1): 10 more shares filled each time.
FakeOrderStatus status_change(int id, int m) {
  return FakeOrderStatus{id, m < 10 ? "Submitted" : "Filled", std::to_string(m * 10),
                         std::to_string(100 - m * 10), "12.5"};
}

class IbkrJournalTest : public TradingTest {
 protected:
  void SetUp() override {
    TradingTest::SetUp();
    book_.install(fake_);
    state->seams.connect_ibkr = [](core::Config config) {
      return ibkr::ibkr_connect(config, ibkr::test::fast_options());
    };
    auto settings = state->settings.blocking_lock();
    settings->broker.broker_type = core::BrokerType::Ibkr;
    settings->broker.gateway_address = fake_.address();
  }

  void connect() { ASSERT_TRUE(run(connect_broker(ctx))); }
  void disconnect() {
    ASSERT_TRUE(run(disconnect_broker(ctx)));
    ASSERT_TRUE(shutdown_order_journal(*state));
  }
  std::size_t rows() {
    auto r = query_rows(journal_path(), "SELECT count(*) FROM orders");
    return r.empty() ? 0 : std::stoul(r[0][0]);
  }
  // Pushes an order nobody has seen and waits for the journal to hold `rows_then` rows: its
  // row comes after those of every update pushed before it.
  void sync(int sentinel_id, std::size_t rows_then) {
    fake_.push(morvalen::testing::open_order_message(open_order(sentinel_id)));
    const bool there = eventually(
        [&] {
          // The journal may not have its table yet, or be busy with a write.
          auto r = try_query_rows(journal_path(), "SELECT 1 FROM orders WHERE order_id = '" +
                                                      std::to_string(sentinel_id) + "'");
          return r && !r->empty();
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(there) << "no row of order " << sentinel_id;
    EXPECT_EQ(rows(), rows_then);
  }

  // The runtime ends before the fake TWS: a client's reader thread that sees the peer close
  // posts into the runtime, which must not be in its teardown then.
  ~IbkrJournalTest() override { runtime.shutdown(); }

  morvalen::testing::FakeTws fake_;
  morvalen::testing::FakeTwsAccount book_;
};

TEST_F(IbkrJournalTest, EveryOrderChangeIsOneRowAndAnUnchangedTableNone) {
  constexpr int kOrders = 6;
  constexpr int kChanges = 5;
  connect();
  for (int id = 1; id <= kOrders; ++id)
    fake_.push(morvalen::testing::open_order_message(open_order(id)));
  // Rounds of changes, the way TWS interleaves them; every update carries the whole table.
  for (int m = 1; m <= kChanges; ++m) {
    for (int id = 1; id <= kOrders; ++id)
      fake_.push(morvalen::testing::order_status_message(status_change(id, m)));
  }
  sync(100, kOrders * (kChanges + 1) + 1);
  Rows want;
  for (int id = 1; id <= kOrders; ++id) {
    want.push_back({std::to_string(id), "PENDING", "NULL"});
    for (int m = 1; m <= kChanges; ++m)
      want.push_back({std::to_string(id), "WORKING", std::to_string(m * 10) + ".0"});
  }
  want.push_back({"100", "PENDING", "NULL"});
  const std::string sql =
      "SELECT order_id, status, filled_quantity FROM orders ORDER BY CAST(order_id AS INTEGER), "
      "id";
  EXPECT_EQ(query_rows(journal_path(), sql), want);

  // TWS reports every order again as it was: no row.
  for (int id = 1; id <= kOrders; ++id) {
    fake_.push(morvalen::testing::open_order_message(open_order(id)));
    fake_.push(morvalen::testing::order_status_message(status_change(id, kChanges)));
  }
  sync(101, want.size() + 1);
  want.push_back({"101", "PENDING", "NULL"});
  EXPECT_EQ(query_rows(journal_path(), sql), want);
  disconnect();

  // A new connection finds the same open orders: the refresh and the stream add nothing
  // either, and the read-back has one entry per order state.
  std::vector<tws::Fields> book;
  for (int id = 1; id <= kOrders; ++id) {
    book.push_back(morvalen::testing::order_status_message(status_change(id, kChanges)));
    book.push_back(morvalen::testing::open_order_message(open_order(id)));
  }
  book.push_back(morvalen::testing::open_order_message(open_order(100)));
  book.push_back(morvalen::testing::open_order_message(open_order(101)));
  book_.set_open_orders(book);
  connect();
  sync(102, want.size() + 1);
  want.push_back({"102", "PENDING", "NULL"});
  EXPECT_EQ(query_rows(journal_path(), sql), want);
  disconnect();
  auto read_back = journal::read_session_orders_at(journal_path().string());
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(read_back->size(), want.size());
}

// A TWS that hangs without closing reaches the page as the broker's disconnect, with the
// usual text, once its current-time request goes unanswered.
TEST_F(IbkrJournalTest, AHungTwsIsReportedAsTheLostBroker) {
  state->seams.connect_ibkr = [](core::Config config) {
    auto o = ibkr::test::fast_options();
    o.tws.idle_probe = std::chrono::milliseconds(200);
    o.tws.probe_timeout = std::chrono::seconds(1);
    return ibkr::ibkr_connect(config, o);
  };
  state->settings.blocking_lock()->ui.auto_reconnect = false;
  connect();
  emitter->clear();
  fake_.set_silent(true);
  ASSERT_TRUE(eventually([&] { return !emitter->of_event("connection-status").empty(); },
                         std::chrono::seconds(20)));
  EXPECT_EQ(nlohmann::json::parse(emitter->of_event("connection-status")[0].json)["status"],
            "Disconnected (server closed connection)");
  EXPECT_FALSE(*state->broker_connected.blocking_lock());
  fake_.set_silent(false);
  ASSERT_TRUE(shutdown_order_journal(*state));
}

}  // namespace
}  // namespace morvalen::app::trading::test
