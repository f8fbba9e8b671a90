#include "core/broker/event_stream_starter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace morvalen::core {
namespace {

using namespace std::chrono_literals;

TEST(EventStreamStarterTest, RunsOnceAndDeliversInOrderThenEnds) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  EventStreamStarter starter([runs]() {
    ++*runs;
    BrokerEventChannel channel;
    std::thread reader([tx = std::move(channel.tx)] {
      (void)tx.send(broker_event::AccountSwitched{"A"});
      (void)tx.send(broker_event::StreamIdle{});
      (void)tx.send(broker_event::Trades{"AAPL", "", 5, 1.5, 2.0});
    });
    return EventStream{std::move(channel.rx), std::move(reader)};
  });
  ASSERT_TRUE(starter);
  EventStream stream = starter.start();
  EXPECT_FALSE(starter);
  EXPECT_EQ(*runs, 1);

  std::vector<std::string_view> names;
  while (true) {
    auto next = stream.events.recv_for(30s);
    if (!next) {
      EXPECT_EQ(next.error(), rt::RecvError::Closed);
      break;
    }
    names.push_back(broker_event_name(*next));
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"AccountSwitched", "StreamIdle", "Trades"}));
  ASSERT_TRUE(stream.reader.joinable());
  stream.reader.join();

  // A second start runs nothing and gives an ended stream.
  EventStream again = starter.start();
  EXPECT_EQ(*runs, 1);
  EXPECT_FALSE(again.reader.joinable());
  auto none = again.events.recv_for(10ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), rt::RecvError::Closed);
}

TEST(EventStreamStarterTest, EmptyAndMovedStartersGiveEndedStreams) {
  EventStreamStarter empty;
  EXPECT_FALSE(empty);
  EXPECT_FALSE(empty.start().events.recv_for(1ms).has_value());

  bool ran = false;
  EventStreamStarter first([&ran] {
    ran = true;
    return EventStream{};
  });
  EventStreamStarter second = std::move(first);
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  ASSERT_TRUE(second);
  (void)second.start();
  EXPECT_TRUE(ran);
}

TEST(EventStreamStarterTest, EventNames) {
  const std::pair<BrokerEvent, std::string_view> cases[] = {
      {broker_event::Accounts{}, "Accounts"},
      {broker_event::AccountSwitched{}, "AccountSwitched"},
      {broker_event::AccountMetrics{}, "AccountMetrics"},
      {broker_event::Orders{}, "Orders"},
      {broker_event::Positions{}, "Positions"},
      {broker_event::Instruments{}, "Instruments"},
      {broker_event::PriceUpdate{}, "PriceUpdate"},
      {broker_event::ShortLocateDestinations{}, "ShortLocateDestinations"},
      {broker_event::ShortLocateUpdate{}, "ShortLocateUpdate"},
      {broker_event::OrderRejection{}, "OrderRejection"},
      {broker_event::Depth{}, "Depth"},
      {broker_event::Trades{}, "Trades"},
      {broker_event::DefaultRoutes{}, "DefaultRoutes"},
      {broker_event::UserSettings{}, "UserSettings"},
      {broker_event::StreamIdle{}, "StreamIdle"},
  };
  for (const auto& [event, name] : cases) {
    EXPECT_EQ(broker_event_name(event), name);
  }
}

}  // namespace
}  // namespace morvalen::core
