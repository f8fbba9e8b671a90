// The reducer as sequences of events: after every step the state's JSON and the `changed`
// flag are checked, and the hidden fields where a step touches them.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/state/app_state.hpp"
#include "core/state/app_state_json.hpp"
#include "core/state/tests/fixtures.hpp"

namespace morvalen::core {
namespace {

using namespace fixtures;
namespace ev = broker_event;
using J = nlohmann::ordered_json;

// One event and what must follow from it: the flag apply_event returns, the edit that turns the
// previous JSON into the new one, and a look at the hidden fields. Leaving expect empty claims
// that the JSON stays the same, even where changed is true.
struct Step {
  const char* what;
  BrokerEvent event;
  bool changed;
  // Turns the expected JSON of the previous step into this step's; none: unchanged.
  std::function<void(J&)> expect = {};
  // Checks of the fields that are never written.
  std::function<void(const AppState&)> check = {};
};

// Steps build on one another: expected starts from the JSON of the state passed in and is carried
// along, so an expect function edits just what its event changes. The steps are taken by value
// because the events are moved out of them.
void run(AppState& state, std::vector<Step> steps) {
  J expected = J::parse(serialize_trading_state_payload(state))["state"];
  for (auto& step : steps) {
    SCOPED_TRACE(step.what);
    bool changed = state.apply_event(std::move(step.event));
    EXPECT_EQ(changed, step.changed);
    if (step.expect) {
      step.expect(expected);
    }
    J written = J::parse(serialize_trading_state_payload(state));
    // A second top-level key beside state fails here. ASSERT leaves run at once, so the remaining
    // steps are skipped.
    ASSERT_EQ(written.size(), 1u);
    // J is ordered_json, whose objects compare member by member in order, so a changed key order
    // fails as well as a changed value. The reparse into nlohmann::json below drops that order and
    // compares the two writers by content.
    EXPECT_EQ(written["state"], expected);
    // Both writers agree.
    EXPECT_EQ(nlohmann::json::parse(written["state"].dump()), serialize_app_state(state));
    if (step.check) {
      step.check(state);
    }
  }
}

// Walks one state from no account to a current one. While no account is current, lists that carry
// an id wait under that id and report no change; the accounts event that makes A current moves A's
// lists into the state. After that, a list for another id is dropped, not buffered.
TEST(ReducerTest, PositionsBufferedUntilTheirAccountArrives) {
  AppState state = AppState::new_state();
  run(state,
      {
          {"instrument known first", ev::Instruments{{instrument("77", "AAPL")}}, true,
           [](J& s) { s["instruments"] = J::array({json_of(instrument("77", "AAPL"))}); }},
          {"positions for A buffered",
           ev::Positions{"A", {position("A", "77", 100)}},
           false,
           {},
           [](const AppState& s) {
             // ASSERT comes before at(), which would throw on a missing entry instead of giving a
             // readable failure.
             ASSERT_EQ(s.buffered_positions.count("A"), 1u);
             EXPECT_EQ(s.buffered_positions.at("A").size(), 1u);
           }},
          {"later list replaces the buffered one",
           ev::Positions{"A", {position("A", "77", 100), position("A", "88", -5)}},
           false,
           {},
           [](const AppState& s) { EXPECT_EQ(s.buffered_positions.at("A").size(), 2u); }},
          {"orders for A buffered", ev::Orders{"A", {order("c1", "1", "AAPL", "WORKING")}}, false},
          {"orders for B buffered", ev::Orders{"B", {order("c9", "9", "MSFT", "WORKING")}}, false},
          {"accounts with A current", ev::Accounts{{account("A"), account("B")}, account("A")},
           true,
           [](J& s) {
             s["current_account"] = json_of(account("A"));
             s["accounts"] = J::array({json_of(account("A")), json_of(account("B"))});
             // A buffered list gets its symbols filled when it is applied: position 77 matches the
             // instrument from the first step and becomes AAPL, while 88 has no instrument and
             // stays as it came. That 88 is present shows that the second buffered list counted,
             // not the first.
             auto filled = position("A", "77", 100);
             filled.symbol = "AAPL";
             s["positions"] = J::array({json_of(filled), json_of(position("A", "88", -5))});
             s["orders"] = J::array({json_of(order("c1", "1", "AAPL", "WORKING"))});
           },
           [](const AppState& s) {
             // Applied lists leave the buffer, so they cannot be applied twice; the orders of B
             // are not touched by A becoming current.
             EXPECT_EQ(s.buffered_positions.count("A"), 0u);
             EXPECT_EQ(s.buffered_orders.count("A"), 0u);
             EXPECT_EQ(s.buffered_orders.count("B"), 1u);
           }},
          {"positions for B dropped",
           ev::Positions{"B", {position("B", "77", 1)}},
           false,
           {},
           [](const AppState& s) { EXPECT_TRUE(s.buffered_positions.empty()); }},
          {"positions with empty id dropped", ev::Positions{"", {position("", "77", 1)}}, false},
          {"positions for A replace the list", ev::Positions{"A", {position("A", "99", 3)}}, true,
           [](J& s) { s["positions"] = J::array({json_of(position("A", "99", 3))}); }},
          {"one order replaces all", ev::Orders{"A", {order("c2", "2", "AAPL", "FILLED")}}, true,
           [](J& s) { s["orders"] = J::array({json_of(order("c2", "2", "AAPL", "FILLED"))}); }},
          {"orders for B dropped", ev::Orders{"B", {}}, false},
          {"empty list for A applies", ev::Orders{"A", {}}, true,
           [](J& s) { s["orders"] = J::array(); }},
      });
}

// A list buffered for B before B was current must not come back over B's live data.
TEST(ReducerTest, BufferedListsNeverOverwriteLiveData) {
  AppState state = AppState::new_state();
  // Key 55 and code c5 differ from the buffered 77 and c1, so a buffered list that came back would
  // show in the JSON.
  const auto live_position = position("B", "55", 7);
  const auto live_order = order("c5", "5", "MSFT", "WORKING");
  run(state,
      {
          {"positions for B buffered", ev::Positions{"B", {position("B", "77", 100)}}, false},
          {"orders for B buffered", ev::Orders{"B", {order("c1", "1", "AAPL", "WORKING")}}, false},
          {"accounts with A current", ev::Accounts{{account("A"), account("B")}, account("A")},
           true,
           [](J& s) {
             s["current_account"] = json_of(account("A"));
             s["accounts"] = J::array({json_of(account("A")), json_of(account("B"))});
           },
           [](const AppState& s) {
             EXPECT_EQ(s.buffered_positions.count("B"), 1u);
             EXPECT_EQ(s.buffered_orders.count("B"), 1u);
           }},
          {"switch to B drops what was buffered for it", ev::AccountSwitched{"B"}, true,
           [](J& s) { s["current_account"] = json_of(account("B")); },
           [](const AppState& s) {
             // The switch discards the waiting lists instead of applying them, so the JSON gets
             // just the new current account. Were they kept, the accounts event in the last step
             // could put 77 and c1 over the live 55 and c5.
             EXPECT_TRUE(s.buffered_positions.empty());
             EXPECT_TRUE(s.buffered_orders.empty());
           }},
          {"live positions for B", ev::Positions{"B", {live_position}}, true,
           [&](J& s) { s["positions"] = J::array({json_of(live_position)}); }},
          {"live orders for B", ev::Orders{"B", {live_order}}, true,
           [&](J& s) { s["orders"] = J::array({json_of(live_order)}); }},
          {"accounts with B current keeps the live data",
           ev::Accounts{{account("A"), account("B")}, account("B")}, true},
      });
}

// Live data for the current account outdates a list buffered for it.
TEST(ReducerTest, LiveDataDropsTheBufferedListOfItsKind) {
  // Filled by hand: an accounts event making A current would already have taken these lists out of
  // the buffer and left nothing to test.
  AppState state = AppState::new_state();
  state.buffered_positions["A"] = {position("A", "77", 100)};
  state.buffered_orders["A"] = {order("c1", "1", "AAPL", "WORKING")};
  state.current_account = account("A");
  state.accounts = {account("A")};
  // The two buffers are cleared separately. Positions leave the buffered orders in place until an
  // orders event comes, and an empty orders list is enough for that.
  EXPECT_TRUE(state.apply_event(ev::Positions{"A", {position("A", "55", 1)}}));
  EXPECT_EQ(state.buffered_positions.count("A"), 0u);
  EXPECT_EQ(state.buffered_orders.count("A"), 1u);
  EXPECT_TRUE(state.apply_event(ev::Orders{"A", {}}));
  EXPECT_EQ(state.buffered_orders.count("A"), 0u);
}

// The state keeps an order list without the spare room its reading left; a list with little
// spare room is kept as it came. Either way the state holds the list's orders in order.
TEST(ReducerTest, OrderListsAreKeptWithoutTheirSpareRoom) {
  struct Case {
    std::size_t orders, room;
    bool trimmed;
  };
  // The bound on spare room is neither a fixed count nor a fixed share. With 10 orders, 16 spare
  // places are kept and 18 are trimmed. 200 spare places are too many for 1000 orders, yet 600 are
  // fine for 5000; and 16 on 10 orders is 160 percent, far above the 20 percent refused at 1000.
  // An empty list gives up its 64 places.
  const Case cases[] = {{5000, 8192, true}, {5000, 5600, false}, {5000, 5000, false},
                        {1000, 1200, true}, {10, 26, false},     {10, 28, true},
                        {0, 64, true},      {0, 0, false}};
  for (const Case& c : cases) {
    AppState state = AppState::new_state();
    state.current_account = account("A");
    state.accounts = {account("A")};
    std::vector<Order> list;
    // Capacity is the input under test. reserve promises at least this much; the checks below
    // count on exactly this much, as the common standard libraries give for an empty vector.
    list.reserve(c.room);
    for (std::size_t i = 0; i < c.orders; ++i)
      list.push_back(order("c" + std::to_string(i), std::to_string(i), "AAPL", "WORKING"));
    const std::vector<Order> expected = list;
    // Moving a vector hands over its storage, so finding the same address afterwards proves that
    // an untrimmed list was neither copied nor reallocated.
    const Order* storage = list.data();
    // Applied directly, not through run, which gets its steps copied from a braced list: a copied
    // vector need not keep its capacity.
    EXPECT_TRUE(state.apply_event(ev::Orders{"A", std::move(list)}));
    EXPECT_EQ(state.orders, expected) << c.orders << " in " << c.room;
    if (c.trimmed) {
      EXPECT_EQ(state.orders.capacity(), c.orders) << c.orders << " in " << c.room;
    } else {
      EXPECT_EQ(state.orders.capacity(), c.room) << c.orders << " in " << c.room;
      EXPECT_EQ(state.orders.data(), storage) << c.orders << " in " << c.room;
    }
  }
}

// With no current account the id decides: a list with an id would wait in the buffer, but an empty
// id names no account to wait for, so the list goes straight into the state. Metrics do the same
// and get no cache entry, as there is no id to file them under.
TEST(ReducerTest, NoAccountAndEmptyIdAppliesDirectly) {
  AppState state = AppState::new_state();
  run(state, {
                 {"positions without id", ev::Positions{"", {position("", "1", 2)}}, true,
                  [](J& s) { s["positions"] = J::array({json_of(position("", "1", 2))}); }},
                 {"orders without id", ev::Orders{"", {order("c", "1", "X", "WORKING")}}, true,
                  [](J& s) { s["orders"] = J::array({json_of(order("c", "1", "X", "WORKING"))}); }},
                 {"metrics without id apply, not cached", ev::AccountMetrics{metrics(5), ""}, true,
                  [](J& s) { s["metrics"] = json_of(metrics(5)); },
                  [](const AppState& s) { EXPECT_TRUE(s.metrics_cache.empty()); }},
             });
}

// Follows the figures through two places: the cache by account id, and the metrics shown for the
// current account. Figures for A go to both, those for B to the cache alone with no change
// reported, and those with an empty id are ignored while A is current, which leaves the cache at
// two entries, A and B.
TEST(ReducerTest, MetricsCachedPerAccountAndShownOnSwitch) {
  AppState state = AppState::new_state();
  run(state,
      {
          {"accounts", ev::Accounts{{account("A"), account("B"), account("C")}, account("A")}, true,
           [](J& s) {
             s["current_account"] = json_of(account("A"));
             s["accounts"] =
                 J::array({json_of(account("A")), json_of(account("B")), json_of(account("C"))});
           }},
          {"metrics for A", ev::AccountMetrics{metrics(100), "A"}, true,
           [](J& s) { s["metrics"] = json_of(metrics(100)); }},
          {"metrics for B cached only",
           ev::AccountMetrics{metrics(200), "B"},
           false,
           {},
           [](const AppState& s) {
             ASSERT_EQ(s.metrics_cache.count("B"), 1u);
             EXPECT_EQ(s.metrics_cache.at("B").equity, std::optional<double>(200));
           }},
          {"metrics with empty id ignored while A current",
           ev::AccountMetrics{metrics(1), ""},
           false,
           {},
           [](const AppState& s) { EXPECT_EQ(s.metrics_cache.size(), 2u); }},
          {"positions for A", ev::Positions{"A", {position("A", "1", 10)}}, true,
           [](J& s) { s["positions"] = J::array({json_of(position("A", "1", 10))}); }},
          {"switch to an unknown account", ev::AccountSwitched{"Z"}, false},
          {"switch to an empty id", ev::AccountSwitched{""}, false},
          {"switch to the same account keeps lists", ev::AccountSwitched{"A"}, true},
          {"switch to B shows its cached figures", ev::AccountSwitched{"B"}, true,
           [](J& s) {
             // The event carries an id alone; the account record comes from the accounts list.
             // That is why Z and the empty id, absent from the list, are refused in the steps
             // before.
             s["current_account"] = json_of(account("B"));
             s["metrics"] = json_of(metrics(200));
             // A's position must not show under B. Orders need no edit, as none have arrived yet.
             s["positions"] = J::array();
           }},
          {"metrics for B replace whole", ev::AccountMetrics{only_open_pl(-3), "B"}, true,
           [](J& s) { s["metrics"] = json_of(only_open_pl(-3)); }},
          {"switch to never-cached C", ev::AccountSwitched{"C"}, true,
           [](J& s) {
             s["current_account"] = json_of(account("C"));
             // C is a known account without a cache entry, so the metrics become null instead of
             // keeping B's figures.
             s["metrics"] = nullptr;
           }},
          {"accounts event moving back to A takes cached figures",
           ev::Accounts{{account("A"), account("C")}, account("A")}, true,
           [](J& s) {
             // An accounts event that names another current account acts like a switch: the 100
             // cached for A is shown again. A's earlier position does not return, since the list
             // was cleared on leaving A and is not cached.
             s["current_account"] = json_of(account("A"));
             s["accounts"] = J::array({json_of(account("A")), json_of(account("C"))});
             s["metrics"] = json_of(metrics(100));
           }},
          {"orders for A", ev::Orders{"A", {order("c", "1", "X", "WORKING")}}, true,
           [](J& s) { s["orders"] = J::array({json_of(order("c", "1", "X", "WORKING"))}); }},
          {"accounts repeating A keep everything",
           ev::Accounts{{account("A"), account("D")}, account("A")}, true,
           [](J& s) {
             s["accounts"] = J::array({json_of(account("A")), json_of(account("D"))});
           }},
          {"accounts without current clear the lists", ev::Accounts{{account("A")}, {}}, true,
           [](J& s) {
             // Without a current account there is nothing to show figures or orders for. Positions
             // are already empty at this point, so they need no edit.
             s["current_account"] = nullptr;
             s["accounts"] = J::array({json_of(account("A"))});
             s["metrics"] = nullptr;
             s["orders"] = J::array();
           }},
      });
}

// Choosing the account that is already current reports a change even though the JSON stays the
// same here: the metrics are read again from the cache, which holds the same figures.
TEST(ReducerTest, SwitchToSameAccountTakesCachedFiguresOrNone) {
  AppState state = AppState::new_state();
  run(state, {
                 {"accounts", ev::Accounts{{account("A")}, account("A")}, true,
                  [](J& s) {
                    s["current_account"] = json_of(account("A"));
                    s["accounts"] = J::array({json_of(account("A"))});
                  }},
                 {"metrics for A", ev::AccountMetrics{metrics(1), "A"}, true,
                  [](J& s) { s["metrics"] = json_of(metrics(1)); }},
                 {"same switch re-reads the cache", ev::AccountSwitched{"A"}, true},
             });
  // Figures applied without an id are not in the cache: a switch to the same account then
  // leaves none.
  AppState other = AppState::new_state();
  run(other, {
                 {"metrics without id", ev::AccountMetrics{metrics(9), ""}, true,
                  [](J& s) { s["metrics"] = json_of(metrics(9)); }},
                 {"accounts with A", ev::Accounts{{account("A")}, account("A")}, true,
                  [](J& s) {
                    s["current_account"] = json_of(account("A"));
                    s["accounts"] = J::array({json_of(account("A"))});
                    // Going from no account to A is a change of account, so the cache decides. It
                    // has no entry for A, and the 9 shown until now gives way to null.
                    s["metrics"] = nullptr;
                  }},
             });
}

// Repeated data is merged differently by kind. Instruments are matched by symbol and replaced
// whole in their old place, prices are merged value by value under their symbol, and locate
// requests are matched by id and replaced whole. Unmatched instruments and requests are appended.
TEST(ReducerTest, InstrumentsPricesAndLocates) {
  AppState state = AppState::new_state();
  auto replaced = instrument("2", "AAPL");
  replaced.description = "Apple";
  auto nameless = instrument("5", "");
  nameless.symbol.reset();
  auto nameless2 = instrument("6", "");
  nameless2.symbol.reset();
  run(state,
      {
          {"empty instrument list", ev::Instruments{}, true},
          {"two instruments", ev::Instruments{{instrument("1", "AAPL"), instrument("3", "MSFT")}},
           true,
           [](J& s) {
             s["instruments"] =
                 J::array({json_of(instrument("1", "AAPL")), json_of(instrument("3", "MSFT"))});
           }},
          {"same symbol replaces in place", ev::Instruments{{replaced, nameless}}, true,
           [&](J& s) {
             // Places matter: the replaced AAPL entry keeps index 0, MSFT stays at 1, and the
             // record without a symbol is appended at 2. The next step replaces that one, because
             // two absent symbols match.
             s["instruments"] =
                 J::array({json_of(replaced), json_of(instrument("3", "MSFT")), json_of(nameless)});
           }},
          {"absent symbols count as one", ev::Instruments{{nameless2}}, true,
           [&](J& s) { s["instruments"][2] = json_of(nameless2); }},
          {"first price creates the entry", ev::PriceUpdate{quote("AAPL", 10.5, {}, {})}, true,
           [](J& s) { s["prices"]["AAPL"] = json_of(quote("AAPL", 10.5, {}, {})); }},
          {"bid only keeps ask and last", ev::PriceUpdate{quote("AAPL", 10.25, {}, {})}, true,
           [](J& s) { s["prices"]["AAPL"]["bid"] = 10.25; }},
          {"ask and last", ev::PriceUpdate{quote("AAPL", {}, 10.75, 10.5, 1700, 42)}, true,
           [](J& s) {
             // The update brings no bid, so the 10.25 from the step before stays beside the new
             // ask and last. An absent value means not sent, not cleared.
             s["prices"]["AAPL"] = json_of(quote("AAPL", 10.25, 10.75, 10.5, 1700, 42));
           }},
          {"empty update changes nothing but says so", ev::PriceUpdate{quote("AAPL", {}, {}, {})},
           true},
          {"locate request", ev::ShortLocateUpdate{locate("L1", "GME", ShortLocateStatus::Pending)},
           true,
           [](J& s) {
             s["short_locate_requests"] =
                 J::array({json_of(locate("L1", "GME", ShortLocateStatus::Pending))});
           }},
          {"second request appended",
           ev::ShortLocateUpdate{locate("L2", "AMC", ShortLocateStatus::Pending)}, true,
           [](J& s) {
             s["short_locate_requests"].push_back(
                 json_of(locate("L2", "AMC", ShortLocateStatus::Pending)));
           }},
          {"known id replaced in place", ev::ShortLocateUpdate{quoted_locate("L1", "GME")}, true,
           [](J& s) { s["short_locate_requests"][0] = json_of(quoted_locate("L1", "GME")); }},
          {"quote dropped when the update has none",
           ev::ShortLocateUpdate{locate("L1", "GME", ShortLocateStatus::Expired)}, true,
           [](J& s) {
             // Unlike a price, a request is not merged: the quote that the previous update brought
             // for L1 is gone once an update comes without one.
             s["short_locate_requests"][0] =
                 json_of(locate("L1", "GME", ShortLocateStatus::Expired));
           }},
      });
  // Prices of two symbols sit under their own keys.
  ASSERT_TRUE(state.apply_event(ev::PriceUpdate{quote("MSFT", 1, 2, 3)}));
  EXPECT_EQ(state.prices.size(), 2u);
  EXPECT_EQ(state.prices.at("MSFT").symbol, "MSFT");
}

// A position takes its symbol from the instrument whose id equals its position key, provided it
// has none of its own. Key 1 gives AAPL, the named position keeps KEEP although its key is 1 too,
// and key 404 finds nothing and stays as it came.
TEST(ReducerTest, PositionSymbolsFilledFromInstruments) {
  AppState state = AppState::new_state();
  auto keyless = position("A", "1", 1);
  keyless.position_key.reset();
  auto named = position("A", "1", 2);
  named.symbol = "KEEP";
  auto filled = position("A", "1", 3);
  filled.symbol = "AAPL";
  // Listed first and without an id: if an absent key matched an absent id, keyless would come out
  // as NOID. Here absence matches nothing, unlike absent symbols among instruments.
  auto idless = instrument("", "NOID");
  idless.id.reset();
  run(state,
      {
          {"instruments", ev::Instruments{{idless, instrument("1", "AAPL")}}, true,
           [&](J& s) {
             s["instruments"] = J::array({json_of(idless), json_of(instrument("1", "AAPL"))});
           }},
          {"positions",
           ev::Positions{"", {keyless, named, position("A", "1", 3), position("A", "404", 4)}},
           true,
           [&](J& s) {
             s["positions"] = J::array({json_of(keyless), json_of(named), json_of(filled),
                                        json_of(position("A", "404", 4))});
           }},
      });
}

// A rejection writes its reason into the orders it matches and leaves their status alone, so a
// WORKING order stays WORKING. One that matches nothing, such as one with empty code and symbol,
// reports false.
TEST(ReducerTest, OrderRejectionsMatchedByCodeThenSymbol) {
  AppState state = AppState::new_state();
  auto rejected = [](Order o, const char* reason) {
    o.reject_reason = reason;
    return o;
  };
  const Order by_code = order("C1", "10", "AAPL", "WORKING");
  // C1 is the code of the order above and the id of this one, so a single rejection for C1 has to
  // reach both.
  const Order by_id = order("X", "C1", "MSFT", "WORKING");
  const Order by_symbol = order("C3", "30", "TSLA", "REJECTED");
  // Shares TSLA with by_symbol but is not REJECTED, so the match by symbol must pass it by.
  const Order symbol_not_rejected = order("C4", "40", "TSLA", "WORKING");
  run(state,
      {
          {"orders", ev::Orders{"", {by_code, by_id, by_symbol, symbol_not_rejected}}, true,
           [&](J& s) {
             s["orders"] = J::array({json_of(by_code), json_of(by_id), json_of(by_symbol),
                                     json_of(symbol_not_rejected)});
           }},
          {"empty code and symbol match nothing", ev::OrderRejection{rejection("", "", "x")},
           false},
          {"unknown code and symbol", ev::OrderRejection{rejection("nope", "NONE", "x")}, false},
          {"code matches order_code and order_id",
           ev::OrderRejection{rejection("C1", "NONE", "no funds")}, true,
           [&](J& s) {
             s["orders"][0] = json_of(rejected(by_code, "no funds"));
             s["orders"][1] = json_of(rejected(by_id, "no funds"));
           }},
          {"symbol matches only REJECTED orders", ev::OrderRejection{rejection("", "TSLA", "halt")},
           true, [&](J& s) { s["orders"][2] = json_of(rejected(by_symbol, "halt")); }},
          {"symbol is case-sensitive", ev::OrderRejection{rejection("", "tsla", "x")}, false},
      });
}

// Destinations, routes and settings are stored but not written to the JSON, so their events return
// false and the check functions are what proves that they arrived. A second event of the same kind
// replaces the stored value whole instead of adding to it.
TEST(ReducerTest, EventsThatNeverReportAChange) {
  AppState state = AppState::new_state();
  std::map<std::string, std::map<std::string, std::string>> routes{{"NSDQ", {{"a", "b"}}}};
  std::map<std::string, std::string> settings{{"k1", "v1"}, {"k2", "v2"}};
  run(state,
      {
          {"destinations",
           ev::ShortLocateDestinations{{"LOC1", "LOC2"}},
           false,
           {},
           [](const AppState& s) {
             // The extra parentheses keep the comma inside the braces from splitting the macro's
             // arguments.
             EXPECT_EQ(s.short_locate_destinations, (std::vector<std::string>{"LOC1", "LOC2"}));
           }},
          {"destinations replaced",
           ev::ShortLocateDestinations{{"LOC3"}},
           false,
           {},
           [](const AppState& s) {
             EXPECT_EQ(s.short_locate_destinations, (std::vector<std::string>{"LOC3"}));
           }},
          {"routes",
           ev::DefaultRoutes{routes},
           false,
           {},
           [&](const AppState& s) { EXPECT_EQ(s.default_routes, routes); }},
          {"user settings",
           ev::UserSettings{settings},
           false,
           {},
           [&](const AppState& s) { EXPECT_EQ(s.user_settings, settings); }},
          {"user settings replaced whole",
           ev::UserSettings{{{"k3", "v3"}}},
           false,
           {},
           [](const AppState& s) { EXPECT_EQ(s.user_settings.size(), 1u); }},
          {"depth", ev::Depth{"AAPL", {{10.0, 100, {{"NSDQ", 100}}}}, {}}, false},
          {"trades", ev::Trades{"AAPL", "", 1, 10.0, 5.0}, false},
          {"idle", ev::StreamIdle{}, false},
      });
}

TEST(ReducerTest, ConnectedAndStatusAreNeverTouched) {
  AppState state = AppState::new_state();
  // Set by hand before the event, so a reducer that reset these fields while applying an account
  // would be caught at the end.
  state.connected = true;
  state.status = "Connected";
  run(state, {
                 {"accounts", ev::Accounts{{account("A")}, account("A")}, true,
                  [](J& s) {
                    s["current_account"] = json_of(account("A"));
                    s["accounts"] = J::array({json_of(account("A"))});
                  }},
             });
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(state.status, "Connected");
}

// While no account is current, matches_account accepts even an id nobody has heard of. That alone
// does not settle where a list goes: in the same situation the reducer buffers a list with an id
// rather than applying it.
TEST(AppStateTest, MatchesAccount) {
  AppState state = AppState::new_state();
  EXPECT_TRUE(state.matches_account(""));
  EXPECT_TRUE(state.matches_account("anything"));
  EXPECT_EQ(state.current_account_id(), std::nullopt);
  state.current_account = account("A");
  EXPECT_EQ(state.current_account_id(), std::optional<std::string>("A"));
  // The comparison is exact: another case or a trailing space makes another id.
  const std::pair<const char*, bool> cases[] = {
      {"A", true}, {"", false}, {"a", false}, {"A ", false}, {"B", false}};
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(state.matches_account(id), expected) << '"' << id << '"';
  }
  // The empty id never matches a current account, not even one whose id is empty.
  state.current_account = account("");
  EXPECT_FALSE(state.matches_account(""));
}

// Equal payloads say nothing about the fields outside the JSON, so those are compared one by one.
// The events first give them contents, since an empty field would look the same whether it was
// copied or not.
TEST(AppStateTest, CloneCopiesEverySixteenFields) {
  AppState state = AppState::new_state();
  // B's lists must come before the accounts event. Once A is current they would be dropped, and
  // the lookups in the copy's buffers would throw.
  state.apply_event(ev::Positions{"B", {position("B", "1", 1)}});
  state.apply_event(ev::Orders{"B", {order("c", "1", "X", "WORKING")}});
  state.apply_event(ev::AccountMetrics{metrics(3), "B"});
  state.apply_event(ev::Accounts{{account("A"), account("B")}, account("A")});
  state.apply_event(ev::ShortLocateDestinations{{"D"}});
  state.apply_event(ev::UserSettings{{{"k", "v"}}});
  state.apply_event(ev::DefaultRoutes{{{"r", {{"a", "b"}}}}});
  state.apply_event(ev::PriceUpdate{quote("X", 1, 2, 3)});
  AppState copy = state.clone();
  EXPECT_EQ(serialize_trading_state_payload(copy), serialize_trading_state_payload(state));
  EXPECT_EQ(copy.buffered_positions.at("B").size(), 1u);
  EXPECT_EQ(copy.buffered_orders.at("B").size(), 1u);
  EXPECT_EQ(copy.metrics_cache.at("B").equity, std::optional<double>(3));
  EXPECT_EQ(copy.short_locate_destinations, std::vector<std::string>{"D"});
  EXPECT_EQ(copy.user_settings, state.user_settings);
  EXPECT_EQ(copy.default_routes, state.default_routes);
  // The copy is independent.
  state.apply_event(ev::AccountSwitched{"B"});
  EXPECT_EQ(copy.current_account_id(), std::optional<std::string>("A"));
}

}  // namespace
}  // namespace morvalen::core
