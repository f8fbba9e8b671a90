#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/ibkr/ibkr_broker.hpp"
#include "core/ibkr/tests/ibkr_fixture.hpp"
#include "platform/rt/tests/recv_util.hpp"

namespace morvalen::ibkr::test {
namespace {

using testing::FakeAnswerEnd;
using testing::FakeOpenOrder;
using testing::FakeOrderStatus;
using testing::FakePosition;

// The next event of one kind, skipping the others; none after the time limit.
template <class E>
std::optional<E> next_event(rt::Receiver<core::BrokerEvent>& rx,
                            std::chrono::milliseconds limit = 30s) {
  auto e = rt::testing::recv_first(
      rx, [](const core::BrokerEvent& e) { return std::holds_alternative<E>(e); }, limit);
  if (!e) {
    return std::nullopt;
  }
  return std::get<E>(std::move(*e));
}

using rt::testing::ends_within;

class IbkrStreams : public ::testing::Test {
 protected:
  void connect(IbkrConnectOptions options = fast_options()) {
    book_.install(fake_);
    FakeOpenOrder known;
    known.order_id = 3;
    known.status = "Submitted";
    book_.set_open_orders({testing::open_order_message(known)});
    auto r = ibkr_connect(settings_for(fake_), options);
    ASSERT_TRUE(r) << r.error().display();
    broker_ = r->broker;
    stream_ = r->starter.start();
    ASSERT_TRUE(stream_.reader.joinable());
  }
  void TearDown() override {
    if (broker_) {
      broker_->disconnect();
    }
    if (stream_.reader.joinable()) {
      stream_.reader.join();
    }
  }

  FakeTws fake_;
  FakeTwsAccount book_;
  core::BrokerHandle broker_;
  core::EventStream stream_;
};

TEST_F(IbkrStreams, OrderUpdatesInOrderKeepEveryOrder) {
  connect();
  FakeOpenOrder o7;
  o7.order_id = 7;
  o7.status = "PreSubmitted";
  FakeOpenOrder o8 = o7;
  o8.order_id = 8;
  fake_.push(testing::order_status_message(FakeOrderStatus{7, "PreSubmitted", "0", "100", "0"}));
  fake_.push(testing::execution_details_message(-1, 7));
  fake_.push(testing::commission_report_message("e1"));
  fake_.push(testing::open_order_message(o7));
  fake_.push(testing::open_order_message(o8));
  fake_.push(testing::order_status_message(FakeOrderStatus{7, "Filled", "100", "0", "12.4"}));

  std::vector<std::vector<std::string>> seen;
  for (int i = 0; i < 3; ++i) {
    auto e = next_event<core::broker_event::Orders>(stream_.events);
    ASSERT_TRUE(e) << "update " << i;
    EXPECT_EQ(e->account_id, "DU111111");
    std::vector<std::string> row;
    for (const auto& o : e->orders) {
      row.push_back(*o.order_id + ":" + *o.status);
    }
    seen.push_back(row);
  }
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"3:WORKING", "7:PENDING"},
                                                         {"3:WORKING", "7:PENDING", "8:PENDING"},
                                                         {"3:WORKING", "7:FILLED", "8:PENDING"}}));

  // Folded in order, the state keeps both new orders.
  core::AppState state;
  state.apply_event(core::broker_event::Accounts{{}, ibkr_account_from_id("DU111111")});
  FakeOpenOrder o9 = o7;
  o9.order_id = 9;
  fake_.push(testing::open_order_message(o9));
  auto last = next_event<core::broker_event::Orders>(stream_.events);
  ASSERT_TRUE(last);
  state.apply_event(*last);
  EXPECT_EQ(state.orders.size(), 4u);
}

TEST_F(IbkrStreams, PositionPollAndProfitAndLoss) {
  auto options = fast_options();
  // The incomplete answer below is waited out. Rows carry no request id: rows of a fetch that
  // gave up before they came would count toward the next one, so the wait leaves them room.
  options.timings.fetch_answer = 2s;
  connect(options);
  book_.set_positions({FakePosition{"DU111111", 1, "A", "5", "2"}});
  // A poll that began before the book changed may still report no position.
  auto p = next_event<core::broker_event::Positions>(stream_.events);
  for (int i = 0; i < 5 && p && p->positions.empty(); ++i) {
    p = next_event<core::broker_event::Positions>(stream_.events);
  }
  ASSERT_TRUE(p);
  EXPECT_EQ(p->account_id, "DU111111");
  ASSERT_EQ(p->positions.size(), 1u);
  EXPECT_EQ(p->positions[0].uid, "DU111111-1");

  book_.set_summary(
      {{"DU111111", "NetLiquidation", "100"}, {"DU111111", "UnrealizedPnL", "55", "BASE"}});
  auto pnl = fake_.wait_for_request(92);
  ASSERT_TRUE(pnl);
  const int req = std::stoi((*pnl)[1]);
  fake_.push(testing::pnl_message(req, -2.5, std::nullopt, std::nullopt));
  auto m = next_event<core::broker_event::AccountMetrics>(stream_.events);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->account_id, "DU111111");
  core::AccountMetrics want;
  want.net_liquidation = 100;
  want.day_closed_pl = 0.0;
  want.day_net_pl = -2.5;
  EXPECT_EQ(m->metrics, want);

  // An incomplete positions answer sends nothing that cycle (its rows name C); the next
  // complete one is sent.
  book_.set_positions({FakePosition{"DU111111", 3, "C", "5", "2"}}, FakeAnswerEnd::Silent);
  const auto polls = fake_.requests_with_id(61).size();
  ASSERT_TRUE(fake_.wait_for_request(61, polls + 1));
  book_.set_positions({}, FakeAnswerEnd::Marker);
  for (int i = 0; i < 50; ++i) {
    auto e = next_event<core::broker_event::Positions>(stream_.events);
    ASSERT_TRUE(e);
    if (e->positions.empty()) {
      break;
    }
    EXPECT_EQ(e->positions[0].symbol, "A");
  }
}

TEST_F(IbkrStreams, DisconnectEndsTheStream) {
  connect();
  ::testing::internal::CaptureStderr();
  broker_->disconnect();
  EXPECT_TRUE(ends_within(stream_.events, 30s));
  stream_.reader.join();
  const std::string lines = ::testing::internal::GetCapturedStderr();
  for (const char* line :
       {"[ibkr] order stream thread exited\n", "[ibkr] position polling thread exited\n",
        "[ibkr] P&L stream thread exited\n"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(fake_.wait_for_open_sessions(0));
}

// A TWS that closes, hangs or stops inside a message: the threads end and with them the stream,
// which the streamer reports as the broker's disconnect.
TEST_F(IbkrStreams, DroppedConnectionEndsTheStream) {
  IbkrConnectOptions o = fast_options();
  o.tws.frame_timeout = 300ms;
  o.tws.idle_probe = 200ms;
  o.tws.probe_timeout = 1s;
  const auto faults = morvalen::testing::tws_connection_faults();

  for (const auto& [name, fault] : faults) {
    SCOPED_TRACE(name);
    connect(o);
    // Positions come in every poll, so no probe is needed while TWS answers.
    ASSERT_TRUE(next_event<core::broker_event::Positions>(stream_.events));
    fault(fake_);
    EXPECT_TRUE(ends_within(stream_.events, 30s));
    fake_.set_silent(false);
    TearDown();
    broker_.reset();
    stream_ = {};
  }
}

// A thread the system refuses ends the stream as a whole: the threads already running end
// too, so the channel closes and the streamer reports the broker gone, instead of orders or
// positions going quiet while the page shows the broker connected.
TEST_F(IbkrStreams, ARefusedThreadEndsTheWholeStream) {
  struct Case {
    int refused;  // which start is refused: 1 position poll, 2 order stream, 3 P&L
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {1, {"[ibkr] stream threads could not be started: Resource temporarily unavailable\n"}},
      {2,
       {"[ibkr] position polling failed: Resource temporarily unavailable\n",
        "[ibkr] position polling thread exited\n"}},
      {3,
       {"[ibkr] position polling failed: Resource temporarily unavailable\n",
        "[ibkr] position polling thread exited\n", "[ibkr] order stream thread exited\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    auto starts = std::make_shared<std::atomic<int>>(0);
    IbkrConnectOptions options = fast_options();
    options.start_stream_thread = [starts, refused = c.refused](StreamThreadBody body) {
      if (++*starts == refused)
        throw std::system_error(EAGAIN, std::generic_category());
      return std::thread(std::move(body));
    };
    book_.install(fake_);
    auto r = ibkr_connect(settings_for(fake_), options);
    ASSERT_TRUE(r) << r.error().display();
    broker_ = r->broker;
    ::testing::internal::CaptureStderr();
    stream_ = r->starter.start();
    EXPECT_TRUE(ends_within(stream_.events, 20s));
    if (stream_.reader.joinable())
      stream_.reader.join();
    const std::string lines = ::testing::internal::GetCapturedStderr();
    for (const std::string& line : c.lines) {
      EXPECT_NE(lines.find(line), std::string::npos) << line << " in:\n" << lines;
    }
    // The broker itself was not asked to disconnect.
    EXPECT_TRUE(ibkr_current_client(dynamic_cast<IbkrBroker&>(*broker_)));
    TearDown();
    broker_.reset();
    stream_ = {};
  }
}

TEST_F(IbkrStreams, DroppedReceiverEndsTheThreadsAndClosesTheConnection) {
  connect();
  stream_.events = {};
  broker_.reset();
  stream_.reader.join();
  EXPECT_TRUE(fake_.wait_for_open_sessions(0));
}

}  // namespace
}  // namespace morvalen::ibkr::test

namespace morvalen::ibkr::test {
namespace {

TEST(IbkrStreamAccounts, SwitchMovesOrdersAndPositionsButNotTheProfitAndLoss) {
  FakeTws fake(fake_with_accounts({"DU1", "DU2"}));
  FakeTwsAccount book;
  book.install(fake);
  book.set_positions(
      {FakePosition{"DU1", 1, "A", "5", "2"}, FakePosition{"DU2", 2, "B", "7", "2"}});
  auto r = ibkr_connect(settings_for(fake), fast_options());
  ASSERT_TRUE(r) << r.error().display();
  core::BrokerHandle broker = r->broker;
  core::EventStream stream = r->starter.start();
  // A first P&L event shows the P&L thread runs, with the account of the connect.
  auto pnl = fake.wait_for_request(92);
  ASSERT_TRUE(pnl);
  const int pnl_id = std::stoi((*pnl)[1]);
  fake.push(testing::pnl_message(pnl_id, 0.5, std::nullopt, std::nullopt));
  auto before = next_event<core::broker_event::AccountMetrics>(stream.events);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->account_id, "DU1");
  ASSERT_TRUE(broker->switch_account("DU2"));

  FakeOpenOrder o;
  o.order_id = 4;
  o.account = "DU2";
  fake.push(testing::open_order_message(o));
  auto orders = next_event<core::broker_event::Orders>(stream.events);
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->account_id, "DU2");
  ASSERT_EQ(orders->orders.size(), 1u);
  EXPECT_EQ(orders->orders[0].account, "DU2");

  // Polls from before the switch may still report DU1; the later ones report DU2.
  auto positions = next_event<core::broker_event::Positions>(stream.events);
  for (int i = 0; i < 5 && positions && positions->account_id == "DU1"; ++i) {
    positions = next_event<core::broker_event::Positions>(stream.events);
  }
  ASSERT_TRUE(positions);
  EXPECT_EQ(positions->account_id, "DU2");
  ASSERT_EQ(positions->positions.size(), 1u);
  EXPECT_EQ(positions->positions[0].symbol, "B");

  fake.push(testing::pnl_message(pnl_id, 1.0, 2.0, 3.0));
  auto metrics = next_event<core::broker_event::AccountMetrics>(stream.events);
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->account_id, "DU1");
  EXPECT_EQ(metrics->metrics.open_pl, 2.0);

  broker->disconnect();
  stream.reader.join();
}

}  // namespace
}  // namespace morvalen::ibkr::test
