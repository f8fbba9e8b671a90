/*
 * Checks how account summary rows become metrics and position rows become positions, and how a
 * line with control characters reaches standard error. The tests feed hand-built TWS messages to
 * the collectors SummaryValues and PositionList without any connection. Both collectors are bound
 * to one account id, take messages one at a time, and return true from add only for the end
 * message.
 */
#include "core/ibkr/account_fetch.hpp"
#include "core/ibkr/stderr_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace morvalen::ibkr {
namespace {

// The request id 1 is the one the AccountSummaryEnd in the metrics test carries too.
tws::Message row(std::string account, std::string tag, std::string value,
                 std::string currency = "USD") {
  return tws::AccountSummaryRow{1, std::move(account), std::move(tag), std::move(value),
                                std::move(currency)};
}

TEST(IbkrSummary, RequestTags) {
  const std::string tags = kSummaryTags;
  // 29 commas separate 30 tags, so adding or removing a tag must change this count.
  EXPECT_EQ(std::count(tags.begin(), tags.end(), ','), 29);
  EXPECT_EQ(tags.find(' '), std::string::npos);
  EXPECT_EQ(tags.rfind("AccountType,NetLiquidation,", 0), 0u);
  EXPECT_NE(tags.find(",Leverage,$LEDGER:ALL"), std::string::npos);
}

TEST(IbkrSummary, Numbers) {
  EXPECT_EQ(ibkr_parse_number("-12.5"), -12.5);
  EXPECT_EQ(ibkr_parse_number("1e3"), 1000.0);
  EXPECT_EQ(ibkr_parse_number("+2"), 2.0);
  EXPECT_EQ(ibkr_parse_number(".5"), 0.5);
  // The whole text has to be a finite plain decimal: grouping commas, surrounding blanks, a
  // doubled sign, hex and the words nan and inf all give no value rather than a partial one.
  for (const char* bad :
       {"", "1,234.5", " 1", "1 ", "INDIVIDUAL", "+", "+-1", "0x10", "nan", "inf"}) {
    EXPECT_FALSE(ibkr_parse_number(bad)) << bad;
  }
}

TEST(IbkrSummary, MetricsFromRowsOfTheAccount) {
  SummaryValues v("DU12");
  EXPECT_FALSE(v.add(row("DU12", "AccountType", "INDIVIDUAL")));
  EXPECT_FALSE(ibkr_metrics_from_summary(v));  // only a text value: nothing
  v.add(row("du12", "NetLiquidation", "1"));   // the id is compared exactly
  v.add(row("DU99", "NetLiquidation", "2"));
  EXPECT_FALSE(ibkr_metrics_from_summary(v));
  v.add(row("DU12", "Cushion", "0.5"));
  auto only_other = ibkr_metrics_from_summary(v);
  ASSERT_TRUE(only_other);  // a number outside the mapped tags still gives metrics
  EXPECT_EQ(*only_other, core::AccountMetrics{});

  // Each mapped tag has its own number, so a swapped mapping shows up. "1,234.5" does not parse
  // and leaves open_pl unset in the expected metrics, and SettledCash reaches no field.
  const std::pair<const char*, const char*> rows[] = {
      {"AvailableFunds", "10"}, {"EquityWithLoanValue", "20"}, {"InitMarginReq", "30"},
      {"MaintMarginReq", "40"}, {"NetLiquidation", "50"},      {"TotalCashValue", "60"},
      {"BuyingPower", "70"},    {"RealizedPnL", "80"},         {"UnrealizedPnL", "1,234.5"},
      {"SettledCash", "5"},
  };
  for (const auto& [tag, value] : rows) {
    v.add(row("DU12", tag, value));
  }
  EXPECT_TRUE(v.add(tws::AccountSummaryEnd{1}));
  core::AccountMetrics want;
  want.available_funds = 10;
  want.equity = 20;
  want.initial_margin = 30;
  want.maintenance_margin = 40;
  want.net_liquidation = 50;
  want.cash_without_loan = 60;
  want.stock_buying_power = 70;
  want.day_closed_pl = 80;
  EXPECT_EQ(ibkr_metrics_from_summary(v), want);
}

TEST(IbkrSummary, PerCurrencyRowsTheBaseRowDecides) {
  SummaryValues later("DU1");
  later.add(row("DU1", "UnrealizedPnL", "1", "USD"));
  later.add(row("DU1", "UnrealizedPnL", "2", "EUR"));
  EXPECT_EQ(ibkr_summary_value(later, "UnrealizedPnL"), 2.0);  // without BASE: the last row

  // The BASE row sits between the others for UnrealizedPnL and first for RealizedPnL, so neither
  // "first row wins" nor "last row wins" could give both 9 and -4.
  SummaryValues base("DU1");
  base.add(row("DU1", "UnrealizedPnL", "1", "USD"));
  base.add(row("DU1", "UnrealizedPnL", "9", "BASE"));
  base.add(row("DU1", "UnrealizedPnL", "2", "EUR"));
  base.add(row("DU1", "RealizedPnL", "-4", "BASE"));
  base.add(row("DU1", "RealizedPnL", "-1", "USD"));
  auto m = ibkr_metrics_from_summary(base);
  EXPECT_EQ(m->open_pl, 9.0);
  EXPECT_EQ(m->day_closed_pl, -4.0);
}

tws::PositionRow position_row(std::string account, int con_id, double pos, double avg) {
  tws::PositionRow r;
  r.account = std::move(account);
  r.contract.con_id = con_id;
  r.contract.symbol = "XYZ";
  r.position = pos;
  r.avg_cost = avg;
  return r;
}

TEST(IbkrPositions, RowMappedWhole) {
  core::Position want;
  want.uid = "DU12-42";
  want.account_id = "DU12";
  want.position_key = core::PositionKey{"42", "XYZ"};
  want.quantity = -100;
  // The cost is positive although the position is short: 100 * 2.5 = 250, while quantity keeps its
  // sign.
  want.cost = 250;
  want.cost_basis = 2.5;
  want.symbol = "XYZ";
  EXPECT_EQ(ibkr_position_from_row(position_row("DU12", 42, -100, 2.5)), want);
  // The uid is the account, a dash and the contract id, so the id -7 gives two dashes.
  EXPECT_EQ(ibkr_position_from_row(position_row("DU12", -7, 1, 0)).uid, "DU12--7");
}

TEST(IbkrPositions, OnlyNonZeroRowsOfTheAccountInOrder) {
  PositionList list("DU12");
  list.add(position_row("DU12", 1, 5, 1));
  list.add(position_row("DU12", 2, 0, 1));
  list.add(position_row("DU13", 1, 5, 1));
  list.add(position_row("du12", 1, 5, 1));
  // A message that is neither a row nor the end marker is ignored and does not complete the list.
  list.add(tws::Notice{-1, 2104, "farm ok"});
  list.add(position_row("DU12", 3, -2, 1));
  EXPECT_FALSE(list.complete());
  EXPECT_TRUE(list.add(tws::PositionEnd{}));
  EXPECT_TRUE(list.complete());
  auto got = list.take();
  // Of five rows two remain: contract 2 has quantity 0, and DU13 and du12 are other accounts,
  // since the id is compared with its case.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].uid, "DU12-1");
  EXPECT_EQ(got[1].uid, "DU12-3");
}

TEST(IbkrLine, TwsTextCannotForgeALine) {
  ::testing::internal::CaptureStderr();
  // The newline and the escape character inside the text must come out as visible escapes, so the
  // only real line break is the one that ends the line.
  ibkr_line("[ibkr] failed to fetch positions: TWS error 321: bad\n[ibkr] forged\x1b[2J");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[ibkr] failed to fetch positions: TWS error 321: bad\\n[ibkr] forged\\u001b[2J\n");
}

}  // namespace
}  // namespace morvalen::ibkr
