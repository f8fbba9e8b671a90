/*
 * Checks that the broker fake records calls as text, plays scripted answers, throws and blocks on
 * demand, and that the stream fake delivers events in order and tells how its reader ended. Where
 * something must happen the stream tests allow 30 s, so a slow machine does not fail them. Where
 * nothing may happen the waits are 10 to 50 ms, because a passing run spends them in full.
 */
#include "testing/fake_broker/fake_broker.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/broker/connect_result.hpp"
#include "testing/fake_broker/fake_event_stream.hpp"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;
using core::BrokerError;

// Arguments are compared in their recorded text form: 10.5 becomes "10.5", a missing optional
// "None", a list its items joined by commas ("AAPL,MSFT"), and an empty list an empty string.
TEST(FakeBrokerTest, RecordsEveryCallWithItsArguments) {
  auto fake = std::make_shared<FakeBroker>("dxtrade");
  // Calls go through the interface handle, while `fake` keeps the concrete type that gives access
  // to the recording.
  core::BrokerHandle broker = fake;
  (void)broker->place_order("AAPL", "BUY", "LIMIT", 100, 10.5, std::nullopt, "DAY", "CLOSING",
                            std::nullopt);
  (void)broker->cancel_order("ACC", "chain-1");
  (void)broker->close_position("PC1", "AAPL");
  (void)broker->search_symbol("app");
  (void)broker->get_instrument_info("AAPL");
  (void)broker->switch_account("ACC2");
  (void)broker->subscribe_quotes({"AAPL", "MSFT"});
  (void)broker->subscribe_depth({"AAPL"}, {});
  (void)broker->subscribe_time_and_sales({}, {"AAPL"});
  (void)broker->get_positions();
  (void)broker->get_orders();
  (void)broker->request_order_history(1000, 2000);
  (void)broker->request_short_locate("GME", 500, "LOC");
  (void)broker->accept_short_locate("L1");
  (void)broker->decline_short_locate("L2");
  broker->disconnect();
  // Asked before the recording is compared and absent from the expected list, so reading the name
  // must not count as a call.
  EXPECT_EQ(broker->broker_name(), "dxtrade");

  const std::vector<BrokerCall> expected = {
      {"place_order", {"AAPL", "BUY", "LIMIT", "100", "10.5", "None", "DAY", "CLOSING", "None"}},
      {"cancel_order", {"ACC", "chain-1"}},
      {"close_position", {"PC1", "AAPL"}},
      {"search_symbol", {"app"}},
      {"get_instrument_info", {"AAPL"}},
      {"switch_account", {"ACC2"}},
      {"subscribe_quotes", {"AAPL,MSFT"}},
      {"subscribe_depth", {"AAPL", ""}},
      {"subscribe_time_and_sales", {"", "AAPL"}},
      {"get_positions", {}},
      {"get_orders", {}},
      {"request_order_history", {"1000", "2000"}},
      {"request_short_locate", {"GME", "500", "LOC"}},
      {"accept_short_locate", {"L1"}},
      {"decline_short_locate", {"L2"}},
      {"disconnect", {}},
  };
  // Compares the whole list, so a wrong order or an extra call fails as well as a missing one.
  EXPECT_EQ(fake->calls(), expected);
  EXPECT_EQ(fake->call_count("cancel_order"), 1u);
}

TEST(FakeBrokerTest, ScriptedAnswersThenFallback) {
  FakeBroker fake;
  // Each then() answers one call, in the order given, and always() answers the rest: a gets
  // "first", b the error, c and d "usual".
  fake.script.place_order.then(std::string("first"))
      .then(morvalen::err(BrokerError::http("Order rejected: HTTP 400 no")))
      .always(std::string("usual"));
  auto a = fake.place_order("X", "BUY", "MARKET", 1, {}, {}, "DAY", {}, {});
  auto b = fake.place_order("X", "BUY", "MARKET", 1, {}, {}, "DAY", {}, {});
  auto c = fake.place_order("X", "BUY", "MARKET", 1, {}, {}, "DAY", {}, {});
  auto d = fake.place_order("X", "BUY", "MARKET", 1, {}, {}, "DAY", {}, {});
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, "first");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "HTTP error: Order rejected: HTTP 400 no");
  EXPECT_EQ(*c, "usual");
  EXPECT_EQ(*d, "usual");

  // Unscripted operations succeed with empty values.
  auto positions = fake.get_positions();
  ASSERT_TRUE(positions);
  EXPECT_TRUE(positions->empty());
  EXPECT_TRUE(fake.switch_account("A"));

  // An answer can be scripted after the operation was already used; the call above succeeded
  // unscripted and the next one takes this error.
  fake.script.switch_account.then(morvalen::err(BrokerError::config("IBKR client disconnected")));
  auto failed = fake.switch_account("A");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::BrokerErrorKind::Config);
}

TEST(FakeBrokerTest, CanThrow) {
  FakeBroker fake;
  // Good for one call only: the second get_orders() falls back to success. Both count, so a call
  // that throws is still recorded.
  fake.script.get_orders.then_throw("boom");
  EXPECT_THROW((void)fake.get_orders(), std::runtime_error);
  EXPECT_TRUE(fake.get_orders());
  EXPECT_EQ(fake.call_count("get_orders"), 2u);
}

TEST(FakeBrokerTest, HeldOperationWaitsForRelease) {
  FakeBroker fake;
  fake.hold("cancel_order");
  // Runs on another thread because the held call blocks its caller until release().
  auto pending = std::async(std::launch::async, [&] { return fake.cancel_order("A", "1"); });
  // A held call is recorded before it blocks. Waiting for that here means the 50 ms check below
  // tests a call that has been entered, not a thread that is slow to start.
  ASSERT_TRUE(fake.wait_for_calls("cancel_order", 1));
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  // Other operations are not held.
  EXPECT_TRUE(fake.get_orders());
  fake.release("cancel_order");
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(pending.get());
  // Only one cancel was made, so waiting for a second has to run into its limit.
  EXPECT_FALSE(fake.wait_for_calls("cancel_order", 2, 10ms));
}

TEST(FakeEventStreamTest, SendsPushedEventsAndEndsOnFinish) {
  FakeEventStream fake;
  // Pushed before any reader exists; the event stays queued and must arrive first after the start.
  fake.push(core::broker_event::AccountSwitched{"A"});
  core::EventStreamStarter starter = fake.starter();
  core::EventStream stream = starter.start();
  EXPECT_EQ(fake.start_count(), 1);
  fake.push(core::broker_event::StreamIdle{});
  auto first = stream.events.recv_for(30s);
  ASSERT_TRUE(first);
  EXPECT_EQ(core::broker_event_name(*first), "AccountSwitched");
  auto second = stream.events.recv_for(30s);
  ASSERT_TRUE(second);
  EXPECT_EQ(core::broker_event_name(*second), "StreamIdle");
  auto idle = stream.events.recv_for(30ms);
  ASSERT_FALSE(idle);
  // Timeout means the stream is open but quiet; after finish() the same call must give Closed
  // instead.
  EXPECT_EQ(idle.error(), rt::RecvError::Timeout);
  fake.finish();
  auto end = stream.events.recv_for(30s);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), rt::RecvError::Closed);
  // The stream holds the thread handle, so the test joins it; the fake never does.
  stream.reader.join();
  EXPECT_TRUE(fake.wait_ended());
  EXPECT_FALSE(fake.receiver_was_gone());
}

TEST(FakeEventStreamTest, DroppedReceiverEndsTheThread) {
  FakeEventStream fake;
  core::EventStream stream = fake.starter().start();
  // Replacing the receiver drops the channel's receiving end. Nothing is queued, so the reader
  // finds out through its periodic is_closed() check rather than through a failed send.
  stream.events = rt::Receiver<core::BrokerEvent>{};
  ASSERT_TRUE(fake.wait_ended());
  stream.reader.join();
  EXPECT_TRUE(fake.receiver_was_gone());
}

TEST(FakeEventStreamTest, StartCanThrow) {
  FakeEventStream fake;
  fake.throw_on_start("no socket");
  core::EventStreamStarter starter = fake.starter();
  EXPECT_THROW((void)starter.start(), std::runtime_error);
  // The throw comes before the counter is raised, so a failed start is not counted.
  EXPECT_EQ(fake.start_count(), 0);
  // A starter is used up by its one attempt, even when that attempt throws.
  EXPECT_FALSE(starter);
}

TEST(FakeBrokerTest, SharedHandleTakesConcurrentCalls) {
  core::BrokerHandle broker = std::make_shared<FakeBroker>();
  std::vector<std::thread> threads;
  // Four threads with 50 calls each make 200; a lost update in the recording would leave the count
  // lower.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = broker] {
      for (int i = 0; i < 50; ++i) {
        (void)copy->subscribe_quotes({"AAPL"});
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(static_cast<FakeBroker&>(*broker).call_count("subscribe_quotes"), 200u);
}

TEST(FakeEventStreamTest, ConnectResultCarriesStateBrokerAndStarter) {
  FakeEventStream events;
  events.push(core::broker_event::AccountSwitched{"A"});
  // Finished before it is started: the reader empties the queue before it looks at the flag, so
  // the one event still arrives and then the stream closes.
  events.finish();
  core::BrokerConnectResult result{core::AppState::new_state(), std::make_shared<FakeBroker>(),
                                   events.starter()};
  // The checks below use the moved-to result, so state, broker and starter must all survive the
  // move.
  core::BrokerConnectResult kept = std::move(result);
  EXPECT_EQ(kept.broker->broker_name(), "fake");
  EXPECT_EQ(kept.state.status, "Disconnected");
  core::EventStream stream = kept.starter.start();
  EXPECT_FALSE(kept.starter);
  auto first = stream.events.recv_for(30s);
  ASSERT_TRUE(first);
  EXPECT_EQ(core::broker_event_name(*first), "AccountSwitched");
  auto end = stream.events.recv_for(30s);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), rt::RecvError::Closed);
  stream.reader.join();
}

}  // namespace
}  // namespace morvalen::testing
