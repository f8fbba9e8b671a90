#include "core/dxtrade/stream/stream_lists.hpp"

#include <gtest/gtest.h>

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
  lists.note(core::broker_event::StreamIdle{});
  EXPECT_EQ(shared.positions("A1").size(), 2u);
  EXPECT_EQ(shared.orders("A1").size(), 1u);
  lists.note(core::broker_event::Positions{"", {position("X")}});
  EXPECT_EQ(shared.positions(std::nullopt).at(0).symbol, "X");
}

core::Account account(const std::string& id) {
  return core::Account{id, {}, {}, {}, {}, {}};
}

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
  lists.note(core::broker_event::Accounts{{account("A1"), account("Z9")}, account("Z9")});
  EXPECT_EQ(shared.current_account(), std::optional<std::optional<std::string>>("Z9"));
  lists.note(core::broker_event::Accounts{{account("A1")}, std::nullopt});
  EXPECT_EQ(shared.current_account(),
            std::optional<std::optional<std::string>>(std::optional<std::string>()));
  lists.note(core::broker_event::AccountSwitched{"A1"});
  EXPECT_EQ(shared.current_account(), std::optional<std::optional<std::string>>("A1"));
}

}  // namespace
}  // namespace morvalen::dxtrade
