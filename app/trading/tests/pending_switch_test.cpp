// Stream events against an account switch the stream has not yet delivered in its own order.

#include "app/trading/pending_switch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state/tests/fixtures.hpp"

namespace morvalen::app::trading {
namespace {

namespace ev = core::broker_event;
namespace fx = core::fixtures;

// Without a current id the event's current account stays empty, which stands for a list from the
// stream that names no current account.
ev::Accounts accounts(std::optional<std::string> current, std::vector<std::string> ids) {
  ev::Accounts e;
  for (const auto& id : ids)
    e.accounts.push_back(fx::account(id));
  if (current)
    e.current = fx::account(*current);
  return e;
}

// std::get throws for any other kind of event, so callers must know that the event holds Accounts.
std::optional<std::string> current_of(const core::BrokerEvent& e) {
  const auto& a = std::get<ev::Accounts>(e);
  return a.current ? std::optional(a.current->id) : std::nullopt;
}

TEST(PendingSwitch, StaleEventsNeverTakeTheStateBackAndTheStreamsWordEndsTheWait) {
  struct Case {
    const char* name;
    std::string shown;  // the trading state's current account
    core::BrokerEvent event;
    // The expected return value: false means the caller must drop the event.
    bool applied;
    std::optional<std::string> current_after;  // Accounts: the current account it carries on
    bool still_pending;
  };
  // In the first case the state already shows A2 and a late list still names A1. The list is
  // applied, but its current account is rewritten to A2 and the wait goes on, because the stream
  // has not yet named A2 itself.
  const std::vector<Case> cases = {
      {"stale list naming the old account keeps the new one", "A2", accounts("A1", {"A1", "A2"}),
       true, "A2", true},
      {"stale list naming none keeps the new one", "A2", accounts(std::nullopt, {"A1", "A2"}), true,
       "A2", true},
      {"a list naming the new account delivers the switch", "A2", accounts("A2", {"A1", "A2"}),
       true, "A2", false},
      {"a list without the new account leaves it to the stream", "A2", accounts("A1", {"A1"}), true,
       "A1", false},
      {"before the switch shows the stream's word stands", "A1", accounts("A3", {"A1", "A3"}), true,
       "A3", true},
      {"the switch itself, in the stream's order, ends the wait", "A2", ev::AccountSwitched{"A2"},
       true, std::nullopt, false},
      {"a stale switch elsewhere is dropped", "A2", ev::AccountSwitched{"A1"}, false, std::nullopt,
       true},
      {"a switch elsewhere before ours shows is applied", "A1", ev::AccountSwitched{"A3"}, true,
       std::nullopt, true},
      {"other events pass", "A2", ev::StreamIdle{}, true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::AppState state;
    state.accounts = {fx::account("A1"), fx::account("A2"), fx::account("A3")};
    state.current_account = fx::account(c.shown);
    // The awaited account is A2 in every case, so "shown" alone tells whether the state has
    // already moved there.
    std::optional<PendingSwitch> pending = PendingSwitch{"A2", true};
    // A copy, because the call may rewrite the event's current account and the table is const.
    core::BrokerEvent event = c.event;
    EXPECT_EQ(settle_pending_switch(pending, state, event), c.applied);
    if (std::holds_alternative<ev::Accounts>(event)) {
      EXPECT_EQ(current_of(event), c.current_after);
    }
    EXPECT_EQ(pending.has_value(), c.still_pending);
  }
}

TEST(PendingSwitch, WithoutASwitchEveryEventPassesUnchanged) {
  core::AppState state;
  state.current_account = fx::account("A2");
  std::optional<PendingSwitch> none;
  // The same list that is rewritten to A2 while a switch is pending. With none pending, its A1
  // stands although the state shows A2.
  core::BrokerEvent event = accounts("A1", {"A1", "A2"});
  EXPECT_TRUE(settle_pending_switch(none, state, event));
  EXPECT_EQ(current_of(event), "A1");
}

}  // namespace
}  // namespace morvalen::app::trading
