// The reducer's "[state]" lines on standard error, with the switch on from the environment.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/debug_log/debug_log.hpp"
#include "core/state/app_state.hpp"
#include "core/state/detail/debug_text.hpp"
#include "core/state/tests/fixtures.hpp"

namespace morvalen::core {
namespace {

using namespace fixtures;
namespace ev = broker_event;

// The switch is read once per process, before the first reducer call.
const bool kDebugOn = [] {
  ::setenv("MORVALEN_DEBUG", "1", 1);
  return true;
}();

std::string lines_of(AppState& state, BrokerEvent event) {
  ::testing::internal::CaptureStderr();
  state.apply_event(std::move(event));
  return ::testing::internal::GetCapturedStderr();
}

// One escaper for the debug form of text: DEL is escaped like every other control character.
TEST(StateDebugLinesTest, TextIsQuotedAndEscaped) {
  EXPECT_EQ(detail::debug_text(std::string("a\x7f\x1b\"\\\n\t\xc3\xa9")),
            "\"a\\u{7f}\\u{1b}\\\"\\\\\\n\\t\xc3\xa9\"");
}

TEST(StateDebugLinesTest, EachEventPrintsItsLines) {
  ASSERT_TRUE(kDebugOn);
  ASSERT_TRUE(state_debug_enabled());
  AppState state = AppState::new_state();
  ::testing::internal::CaptureStderr();
  state.apply_event(ev::Instruments{{instrument("7", "AAPL")}});
  state.apply_event(ev::Positions{"A", {position("A", "7", 1), position("A", "7", 2)}});
  state.apply_event(ev::Orders{"A", {order("c", "1", "AAPL", "WORKING")}});
  state.apply_event(ev::AccountMetrics{metrics(5), "B"});
  (void)::testing::internal::GetCapturedStderr();

  struct Case {
    const char* what;
    BrokerEvent event;
    std::string expected;
  };
  Case cases[] = {
      {"accounts", ev::Accounts{{account("A"), account("B")}, account("A")},
       "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=2\n"
       "[state] Account changed \u2014 metrics_cached=false\n"
       "[state] Applying 2 buffered positions for account A\n"
       "[state] Applying 1 buffered orders for account A\n"},
      {"same accounts", ev::Accounts{{account("A"), account("B"), account("C")}, account("A")},
       "[state] ACCOUNTS: old_current=Some(\"A\") new_current=Some(\"A\") available=3\n"},
      {"switch unknown", ev::AccountSwitched{"Z"},
       "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=Z\n"
       "[state] ACCOUNT_SWITCHED: account Z not found in accounts list\n"},
      {"switch same", ev::AccountSwitched{"A"},
       "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=A\n"
       "[state] Switched to account A, same=true, metrics_cached=false\n"},
      {"metrics other", ev::AccountMetrics{metrics(1), "B"},
       "[state] ACCOUNT_METRICS accountId=B current=Some(\"A\") matches=false\n"},
      {"metrics current", ev::AccountMetrics{metrics(2.5), "A"},
       "[state] ACCOUNT_METRICS accountId=A current=Some(\"A\") matches=true\n"
       "[state] Metrics values: equity=Some(2.5) bp=None openPl=None dayRpl=None\n"},
      {"instrument", ev::Instruments{{instrument("9", "MSFT")}},
       "[state] INSTRUMENT sym=Some(\"MSFT\") additionalFields=None\n"},
      {"price", ev::PriceUpdate{quote("AAPL", 1.5, {}, 2)},
       "[state] PRICE_UPDATE symbol=AAPL bid=Some(1.5) ask=None last=Some(2)\n"},
      {"destinations", ev::ShortLocateDestinations{{"L1", "L2"}},
       "[state] SHORT_LOCATE_DESTINATIONS: [\"L1\", \"L2\"]\n"},
      {"locate", ev::ShortLocateUpdate{locate("R1", "GME", ShortLocateStatus::Declined)},
       "[state] SHORT_LOCATE_UPDATE: id=R1 symbol=GME status=Declined\n"},
      {"rejection", ev::OrderRejection{rejection("c", "AAPL", "no")},
       "[state] ORDER_REJECTION: code=c symbol=AAPL reason=no\n"},
      {"routes", ev::DefaultRoutes{{{"r", {{"a", "b"}}}}},
       "[state] DEFAULT_ROUTES: {\"r\": {\"a\": \"b\"}}\n"},
      {"settings", ev::UserSettings{{{"a", "1"}, {"b", "2"}}}, "[state] USER_SETTINGS: 2 keys\n"},
      {"switch other", ev::AccountSwitched{"B"},
       "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=B\n"
       "[state] Switched to account B, same=false, metrics_cached=true\n"},
      {"depth", ev::Depth{"AAPL", {}, {}}, ""},
      {"trades", ev::Trades{"AAPL", "", 0, 1, 1}, ""},
      {"idle", ev::StreamIdle{}, ""},
      {"positions", ev::Positions{"B", {}}, ""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(lines_of(state, std::move(c.event)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace morvalen::core
