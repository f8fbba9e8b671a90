// The pure rules: close sizes, position effects, lookups, order checks, borrow status, cached
// search, match choice and the diagnostic texts.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "app/trading_cmds/diag_text.hpp"
#include "app/trading_cmds/order_rules.hpp"
#include "app/trading_cmds/search_rules.hpp"
#include "app/trading_cmds/tests/cmds_fixture.hpp"

namespace morvalen::app::trading_cmds::test {
namespace {

// Calls the order, search and clock rules directly with small hand-made inputs and compares the
// answers with fixed values, so no broker or running task takes part. The larger rule sets are
// tables: a loop feeds the rows to one rule and puts the row's number or inputs in the failure
// text. The lookup tests build short lists in which the order of the entries decides the answer.
// No state passes from one test to the next, so the tests can run in any order.
TEST(CloseQuantity, FractionRule) {
  struct Case {
    double size, fraction, expected;
  };
  // The expected sizes follow from rounding size times fraction up, raising the result to at least
  // 1 and then capping it at the size held. 2.5 x 0.5 is 1.25 and gives 2, where rounding to
  // nearest would give 1. 0.4 x 0.5 rounds up to 1, and the cap brings it back to 0.4. Fractions
  // of 0 or below end at 1, and those above 1 end at the whole position.
  const Case cases[] = {
      {101, 0.5, 51}, {30, 0.5, 15}, {3, 0.25, 1},  {1, 0.5, 1},   {0.4, 0.5, 0.4}, {100, 0, 1},
      {100, -1, 1},   {100, 2, 100}, {100, 1, 100}, {7, 0.999, 7}, {10, 0.01, 1},   {2.5, 0.5, 2},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(close_quantity(c.size, c.fraction), c.expected)
        << c.size << " x " << c.fraction;
}

TEST(ClosingEffect, Table) {
  struct Case {
    std::vector<core::Position> positions;
    std::string side;
    bool closing;
  };
  // A sale closes a long position and a buy closes a short one; the side and the symbol must match
  // in exact case. The first position with the symbol decides: when it has no quantity, the 100
  // shares in the next entry are not looked at. A position that carries AAPL just as its code does
  // not count here, unlike in find_close_position.
  const Case cases[] = {
      {{position("AAPL", 100)}, "SELL", true},
      {{position("AAPL", -30)}, "BUY", true},
      {{position("AAPL", 100)}, "BUY", false},
      {{position("AAPL", -30)}, "SELL", false},
      {{position("AAPL", 100)}, "sell", false},
      {{position("AAPL", 0)}, "SELL", false},
      {{position("AAPL", std::nullopt), position("AAPL", 100)}, "SELL", false},
      {{position("MSFT", 100)}, "SELL", false},
      {{position("aapl", 100)}, "SELL", false},
      {{position(std::nullopt, 100, "AAPL")}, "SELL", false},
      {{}, "SELL", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    core::AppState s;
    s.positions = cases[i].positions;
    auto effect = closing_effect(s, "AAPL", cases[i].side);
    // The index is the one clue to a failing row, because the position lists are not printed.
    EXPECT_EQ(effect.has_value(), cases[i].closing) << "case " << i;
    if (effect) {
      EXPECT_EQ(*effect, "CLOSING");
    }
  }
}

TEST(OrderLookups, InstrumentIdAndClosePosition) {
  core::AppState s;
  // The lower-case msft entry comes first to show that the comparison is exact: MSFT must skip id
  // 1 and return id 4.
  s.instruments = {instrument("msft", "1"), instrument("AAPL"), instrument("AAPL", "3"),
                   instrument("MSFT", "4")};
  EXPECT_EQ(instrument_id_for(s, "MSFT"), "4");
  EXPECT_EQ(instrument_id_for(s, "AAPL"), std::nullopt);  // the first match has no id
  EXPECT_EQ(instrument_id_for(s, "TSLA"), std::nullopt);

  // The first entry has no symbol and matches by its code alone, so a lookup that tried symbols
  // first across the list would return 9 instead of 5.
  s.positions = {position(std::nullopt, 5, "MSFT"), position("MSFT", 9), position("IBM", 2)};
  // Stops the test on a null result, since the next line dereferences the pointer.
  ASSERT_NE(find_close_position(s, "MSFT"), nullptr);
  EXPECT_EQ(find_close_position(s, "MSFT")->quantity, 5);  // by code, earlier in the list
  EXPECT_EQ(find_close_position(s, "IBM")->quantity, 2);
  EXPECT_EQ(find_close_position(s, "ibm"), nullptr);
}

TEST(OrderChecks, RefusedBeforeSending) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string type;
    double qty;
    std::optional<double> price, stop;
    std::string error;  // empty: accepted
  };
  // Each refused row breaks one rule, so the table does not fix which error wins when several
  // apply. NaN and infinity need their own rows: NaN compares false with everything, and infinity
  // passes a plain "above 0" test.
  const Case cases[] = {
      {"MARKET", 100, std::nullopt, std::nullopt, ""},
      {"LIMIT", 0.5, 10.25, std::nullopt, ""},
      {"STOP_LIMIT", 1, 10, 9.5, ""},
      {"STOP_MARKET", 1, std::nullopt, 9.5, ""},
      {"MARKET", 0, std::nullopt, std::nullopt, "Quantity must be a number above 0"},
      {"MARKET", -5, std::nullopt, std::nullopt, "Quantity must be a number above 0"},
      {"MARKET", nan, std::nullopt, std::nullopt, "Quantity must be a number above 0"},
      {"MARKET", inf, std::nullopt, std::nullopt, "Quantity must be a number above 0"},
      {"LIMIT", 1, inf, std::nullopt, "Price must be a finite number"},
      {"STOP_MARKET", 1, std::nullopt, nan, "Stop price must be a finite number"},
      {"LIMIT", 1, std::nullopt, std::nullopt, "LIMIT order needs a price"},
      {"STOP_LIMIT", 1, std::nullopt, 9.5, "STOP_LIMIT order needs a price"},
  };
  for (const auto& c : cases) {
    // The fields are filled by position, so reordering PlaceOrderArgs could swap price and stop
    // without a compile error.
    PlaceOrderArgs a{"AAPL", "BUY", c.type, c.qty, c.price, c.stop, "DAY"};
    auto r = check_order_values(a);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.type << " " << c.qty;
    else
      EXPECT_EQ(r ? std::string("accepted") : r.error(), c.error);
  }
}

TEST(BorrowStatus, Table) {
  using Map = std::map<std::string, std::string>;
  using Fields = std::optional<Map>;
  struct Case {
    Fields fields;
    std::optional<std::string> expected;
  };
  // Missing fields, an empty map and a map without a known key all give no status. Once a known
  // key is present, exactly "true" means ETB and the other values tried mean HTB, including "TRUE"
  // and " true". Key names are matched in exact case too.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {Fields(std::in_place), std::nullopt},
      {Fields(Map{{"OTHER", "true"}}), std::nullopt},
      {Fields(Map{{"EASY_TO_BORROW", "true"}}), "ETB"},
      {Fields(Map{{"EASY_TO_BORROW", "false"}}), "HTB"},
      {Fields(Map{{"EASY_TO_BORROW", "TRUE"}}), "HTB"},
      {Fields(Map{{"EASY_TO_BORROW", " true"}}), "HTB"},
      {Fields(Map{{"IS_EASY_TO_BORROW", "true"}}), "ETB"},
      {Fields(Map{{"easy_to_borrow", "true"}}), std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(borrow_status_text(cases[i].fields), cases[i].expected) << "case " << i;
}

TEST(CachedSearch, ExactThenPrefix) {
  const std::map<std::string, std::string> etb{{"EASY_TO_BORROW", "true"}};
  // AAPL stands before AA, so the query AA shows that an exact match later in the list beats an
  // earlier prefix match.
  std::vector<core::Instrument> list{instrument("AAPL", "1", "Apple", etb), instrument("AA"),
                                     instrument("msft", "3", std::nullopt, etb)};
  EXPECT_EQ(cached_record(list, "AA"), (SymbolRecord{"AA", "", std::nullopt}));
  EXPECT_EQ(cached_record(list, "AAPL"), (SymbolRecord{"AAPL", "Apple", "ETB"}));
  // A prefix find names another symbol than the query: no borrow badge for it.
  EXPECT_EQ(cached_record(list, "AAP"), (SymbolRecord{"AAPL", "Apple", std::nullopt}));
  // The stored msft is found for MSFT, but its spelling differs from the query, so the ETB flag it
  // carries is left out of the record.
  EXPECT_EQ(cached_record(list, "MSFT"), (SymbolRecord{"msft", "", std::nullopt}));
  // With an empty query the entry without a symbol is skipped and the next one is taken.
  EXPECT_EQ(cached_record({instrument(std::nullopt), instrument("IBM")}, ""),
            (SymbolRecord{"IBM", "", std::nullopt}));
  EXPECT_EQ(cached_record(list, "TSLA"), std::nullopt);
}

TEST(MatchChoice, ExactNameElseFirst) {
  // Both texts are optional so that a match with neither can be built; the record then holds empty
  // strings.
  auto match = [](std::optional<std::string> name, std::optional<std::string> d) {
    core::DxTradeSuggest s;
    s.name = std::move(name);
    s.description = std::move(d);
    return s;
  };
  EXPECT_EQ(record_from_matches({match("AAPL.X", "x"), match("AAPL", "Apple")}, "AAPL"),
            (SymbolRecord{"AAPL", "Apple", std::nullopt}));
  // Neither name equals AAPL, so the first match is taken and its missing description becomes
  // empty text.
  EXPECT_EQ(record_from_matches({match("AAPLW", std::nullopt), match("AAPLU", "u")}, "AAPL"),
            (SymbolRecord{"AAPLW", "", std::nullopt}));
  EXPECT_EQ(record_from_matches({match(std::nullopt, std::nullopt)}, "AAPL"),
            (SymbolRecord{"", "", std::nullopt}));
  EXPECT_EQ(record_from_matches({}, "AAPL"), std::nullopt);
}

TEST(BackendClock, MillisSinceEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(millis_since_epoch(system_clock::time_point{}), 0u);
  // A time before the epoch gives 0; a negative count cast to unsigned would become a huge number.
  EXPECT_EQ(millis_since_epoch(system_clock::time_point{} - seconds(5)), 0u);
  // Part milliseconds are cut off, not rounded: 1,234,999 microseconds stay 1234.
  EXPECT_EQ(millis_since_epoch(system_clock::time_point{} + microseconds(1'234'999)), 1234u);
  // 20,803 whole days times 86,400,000 milliseconds; the product does not fit in 32 bits.
  EXPECT_EQ(millis_since_epoch(sys_days{year{2026} / 12 / 16}), 1797379200000u);
}

}  // namespace
}  // namespace morvalen::app::trading_cmds::test
