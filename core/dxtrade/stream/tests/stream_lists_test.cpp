/*
 * Checks how StreamLists keeps positions, orders and the current account, first from a seeded
 * AppState and then from the broker events noted, forwarded or followed after it. Reads mostly go
 * through a copy made before the later changes, which shows that copies see the same state. The
 * channel test adds the order in which forwarded events and switches reach a receiver, and the
 * last test checks the storage rule of keep_list.
 */
#include "core/dxtrade/stream/stream_lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/dxtrade/stream/kept_list.hpp"

namespace morvalen::dxtrade {
namespace {

core::Position position(const std::string& symbol) {
  core::Position p;
  p.symbol = symbol;
  return p;
}

TEST(StreamLists, SeededFromTheStateThenTheLastListPerAccount) {
  core::AppState state;
  state.current_account = core::Account{"A1", {}, {}, {}, {}, {}};
  state.positions = {position("AAPL")};
  // Positions of an account other than the current one come from this buffer, so seeding has to
  // read both places: AAPL ends up under A1 and MSFT under B2.
  state.buffered_positions["B2"] = {position("MSFT")};
  StreamLists lists;
  lists.seed(state);
  const StreamLists shared = lists;  // copies share the lists
  EXPECT_EQ(shared.positions("A1").at(0).symbol, "AAPL");
  EXPECT_EQ(shared.positions("B2").at(0).symbol, "MSFT");
  EXPECT_TRUE(shared.positions("C3").empty());
  EXPECT_TRUE(shared.orders("A1").empty());

  lists.note(core::broker_event::Positions{"A1", {position("GME"), position("AMC")}});
  core::Order order;
  order.account = "A1";
  lists.note(core::broker_event::Orders{"A1", {order}});
  // An event without a list must leave both lists alone, which the two sizes below confirm.
  lists.note(core::broker_event::StreamIdle{});
  EXPECT_EQ(shared.positions("A1").size(), 2u);
  EXPECT_EQ(shared.orders("A1").size(), 1u);
  // A list sent with an empty account id is found again by asking with no account.
  lists.note(core::broker_event::Positions{"", {position("X")}});
  EXPECT_EQ(shared.positions(std::nullopt).at(0).symbol, "X");
}

core::Account account(const std::string& id) {
  return core::Account{id, {}, {}, {}, {}, {}};
}

// The answer is an optional in an optional: the outer one is empty while nothing is known, the
// inner one is empty when it is known that there is no current account.
TEST(StreamLists, FollowTheCurrentAccountAsTheTradingStateDoes) {
  StreamLists lists;
  EXPECT_FALSE(lists.current_account().has_value()) << "unknown before anything is seen";
  core::AppState state;
  state.accounts = {account("A1"), account("A2")};
  state.current_account = account("A1");
  lists.seed(state);
  const StreamLists shared = lists;
  EXPECT_EQ(shared.current_account(), std::optional<std::optional<std::string>>("A1"));
  lists.note(core::broker_event::AccountSwitched{"A2"});
  EXPECT_EQ(shared.current_account(), std::optional<std::optional<std::string>>("A2"));
  // An account the list does not hold moves nothing.
  lists.note(core::broker_event::AccountSwitched{"Z9"});
  EXPECT_EQ(shared.current_account(), std::optional<std::optional<std::string>>("A2"));
  // Z9 was refused as a switch target just above; here it becomes current because the event names
  // it and lists it.
  lists.note(core::broker_event::Accounts{{account("A1"), account("Z9")}, account("Z9")});
  EXPECT_EQ(shared.current_account(), std::optional<std::optional<std::string>>("Z9"));
  // Known to be none, which differs from the unknown state at the start, hence the engaged outer
  // optional in the expected value.
  lists.note(core::broker_event::Accounts{{account("A1")}, std::nullopt});
  EXPECT_EQ(shared.current_account(),
            std::optional<std::optional<std::string>>(std::optional<std::string>()));
  // Having no current account does not block a switch: A1 is still in the list held, and that is
  // enough.
  lists.note(core::broker_event::AccountSwitched{"A1"});
  EXPECT_EQ(shared.current_account(), std::optional<std::optional<std::string>>("A1"));
}

// Reduces an event to a short text carrying the account that matters, so that the received order
// can be compared as one list of strings.
std::string kind(const core::BrokerEvent& e) {
  if (const auto* s = std::get_if<core::broker_event::AccountSwitched>(&e))
    return "switched " + s->account_id;
  if (const auto* a = std::get_if<core::broker_event::Accounts>(&e))
    return "accounts " + (a->current ? a->current->id : std::string("none"));
  if (std::holds_alternative<core::broker_event::Orders>(e))
    return "orders";
  return "other";
}

// A switch answered while the stream thread is attached lands in the channel behind every
// event read before it; one to an account the list does not hold moves and sends nothing.
TEST(StreamLists, AnAcceptedSwitchTakesItsPlaceInTheStreamsOrder) {
  core::BrokerEventChannel channel;
  StreamLists lists;
  std::vector<std::string> got;
  {
    // The attachment lasts as long as this object, so the end of the block is what detaches the
    // lists from the channel.
    const auto attached = lists.attach(channel.tx);
    EXPECT_TRUE(lists.forward(core::broker_event::Orders{"A1", {}}));
    EXPECT_TRUE(
        lists.forward(core::broker_event::Accounts{{account("A1"), account("A2")}, account("A1")}));
    // The refusal must show in three places: the false result, the unchanged current account, and
    // the missing "switched Z9" in the sequence received at the end.
    EXPECT_FALSE(lists.follow_switch("Z9"));
    EXPECT_EQ(lists.current_account(), std::optional<std::optional<std::string>>("A1"));
    EXPECT_FALSE(lists.holds_account("Z9"));
    EXPECT_TRUE(lists.follow_switch("A2"));
    EXPECT_EQ(lists.current_account(), std::optional<std::optional<std::string>>("A2"));
  }
  // Detached: the lists still follow, but nothing more reaches the channel from them.
  EXPECT_TRUE(lists.follow_switch("A1"));
  // The return value tells whether the event went to a channel, so it is false once detached.
  EXPECT_FALSE(lists.forward(core::broker_event::StreamIdle{}));
  // Gives up the test's own sender so that the loop below ends as soon as the queue is empty
  // instead of waiting out its 10 s.
  channel.tx = {};
  while (auto e = channel.rx.recv_for(std::chrono::seconds(10)))
    got.push_back(kind(*e));
  EXPECT_EQ(got, (std::vector<std::string>{"orders", "accounts A1", "switched A2"}));
}

// A list that shrank well below the storage held gets storage of its own size; one about as
// long reuses what is held. Either way the kept list is the new one.
TEST(StreamLists, AKeptListGivesUpItsPeakStorageWhenItShrinks) {
  struct Case {
    std::size_t before, after;
    bool storage_released;
  };
  // From 5000 entries, 2400 releases the storage and 2500 keeps it, so the limit lies near half.
  // The 10 to 0 case shows that small storage stays even when the list empties.
  const Case cases[] = {
      {5000, 0, true},     {5000, 100, true},   {5000, 2400, true}, {5000, 2500, false},
      {5000, 5000, false}, {5000, 6000, false}, {10, 0, false},     {0, 5000, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> kept(c.before, std::string(40, 'k'));
    // Taken before the call, because capacity rather than size shows whether the old storage was
    // reused.
    const std::size_t held = kept.capacity();
    std::vector<std::string> list;
    for (std::size_t i = 0; i < c.after; ++i)
      list.push_back("order " + std::to_string(i) + std::string(30, 'o'));
    keep_list(kept, list);
    // Comparing with `list` after the call also requires keep_list to leave its source intact.
    EXPECT_EQ(kept, list) << c.before << " -> " << c.after;
    if (c.storage_released)
      EXPECT_LT(kept.capacity(), held) << c.before << " -> " << c.after;
    else
      EXPECT_EQ(kept.capacity(), std::max(held, c.after)) << c.before << " -> " << c.after;
  }
}

}  // namespace
}  // namespace morvalen::dxtrade
