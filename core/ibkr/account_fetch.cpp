/*
 * Fetches one account's summary and positions from TWS. Each fetch opens a subscription, reads
 * answers one by one and folds them into a collector, whose add returns true at the end marker.
 * The two differ on a broken answer: the summary uses whatever arrived, while the position list is
 * given up with an error.
 */
#include "core/ibkr/account_fetch.hpp"

#include <charconv>
#include <cmath>
#include <variant>

#include "core/ibkr/stderr_line.hpp"

namespace morvalen::ibkr {

// UnrealizedPnL and RealizedPnL, which the metrics read, are not named here; they come with the
// $LEDGER:ALL entry, which sends rows per currency.
const char* const kSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

std::optional<double> ibkr_parse_number(std::string_view text) {
  // from_chars does not accept a leading plus, so one is removed. The sign check after it keeps
  // "+-5" from being read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') {
      return std::nullopt;
    }
  }
  if (text.empty()) {
    return std::nullopt;
  }
  double v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v, std::chars_format::general);
  // The whole text must be used up, so "12abc" is refused. The finite check is needed because
  // from_chars accepts "inf" and "nan".
  if (ec != std::errc() || ptr != end || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

bool SummaryValues::add(const tws::Message& message) {
  if (std::holds_alternative<tws::AccountSummaryEnd>(message)) {
    return true;
  }
  const auto* row = std::get_if<tws::AccountSummaryRow>(&message);
  // The request covers all accounts, so rows of other accounts arrive here and are skipped.
  if (!row || row->account != account_) {
    return false;
  }
  auto number = ibkr_parse_number(row->value);
  // Text values, such as an account type, are dropped without ending the read, so empty() means
  // that no number came.
  if (!number) {
    return false;
  }
  const bool base = row->currency == "BASE";
  auto it = values_.find(row->tag);
  if (it == values_.end()) {
    values_.emplace(row->tag, Value{*number, base});
  } else if (base || !it->second.base) {
    it->second = Value{*number, base};
  }
  return false;
}

std::optional<double> SummaryValues::value(std::string_view tag) const {
  auto it = values_.find(tag);
  if (it == values_.end()) {
    return std::nullopt;
  }
  return it->second.number;
}

std::optional<double> ibkr_summary_value(const SummaryValues& values, std::string_view tag) {
  return values.value(tag);
}

std::optional<core::AccountMetrics> ibkr_metrics_from_summary(const SummaryValues& values) {
  if (values.empty()) {
    return std::nullopt;
  }
  core::AccountMetrics m;
  m.equity = ibkr_summary_value(values, "EquityWithLoanValue");
  m.net_liquidation = ibkr_summary_value(values, "NetLiquidation");
  m.available_funds = ibkr_summary_value(values, "AvailableFunds");
  m.stock_buying_power = ibkr_summary_value(values, "BuyingPower");
  m.initial_margin = ibkr_summary_value(values, "InitMarginReq");
  m.maintenance_margin = ibkr_summary_value(values, "MaintMarginReq");
  m.cash_without_loan = ibkr_summary_value(values, "TotalCashValue");
  m.open_pl = ibkr_summary_value(values, "UnrealizedPnL");
  m.day_closed_pl = ibkr_summary_value(values, "RealizedPnL");
  return m;
}

core::Position ibkr_position_from_row(const tws::PositionRow& row) {
  const std::string con_id = std::to_string(row.contract.con_id);
  const double size = row.position.value_or(0.0);
  const double avg = row.avg_cost.value_or(0.0);
  core::Position p;
  p.uid = row.account + "-" + con_id;
  p.account_id = row.account;
  p.position_key = core::PositionKey{con_id, row.contract.symbol};
  p.quantity = size;
  // Cost has no sign: -100 shares at 12.5 cost 1250, while the quantity stays -100.
  p.cost = std::fabs(size) * avg;
  p.cost_basis = avg;
  p.symbol = row.contract.symbol;
  return p;
}

bool PositionList::add(const tws::Message& message) {
  if (std::holds_alternative<tws::PositionEnd>(message)) {
    complete_ = true;
    return true;
  }
  const auto* row = std::get_if<tws::PositionRow>(&message);
  // A row without a size counts as 0 and is left out.
  if (row && row->account == account_ && row->position.value_or(0.0) != 0.0) {
    positions_.push_back(ibkr_position_from_row(*row));
  }
  return false;
}

std::optional<core::AccountMetrics> ibkr_fetch_account_summary(tws::Client& client,
                                                               const std::string& account,
                                                               std::chrono::milliseconds timeout) {
  auto sub = client.account_summary("All", kSummaryTags);
  if (!sub) {
    return std::nullopt;
  }
  SummaryValues values(account);
  for (;;) {
    auto r = sub->next_for(timeout);
    // The state is tested first because an item is there to read only in the Item state. Any other
    // state ends the loop and keeps the values so far. The timeout applies to each wait, so the
    // whole fetch may take longer.
    if (r.state != tws::ReadState::Item || values.add(*r.item)) {
      break;
    }
  }
  return ibkr_metrics_from_summary(values);
}

Result<std::vector<core::Position>, std::string> ibkr_fetch_positions(
    tws::Client& client, const std::string& account, std::chrono::milliseconds timeout) {
  auto fail = [](std::string why) -> Result<std::vector<core::Position>, std::string> {
    ibkr_line("[ibkr] failed to fetch positions: " + why);
    return err(std::move(why));
  };
  auto sub = client.positions();
  if (!sub) {
    return fail(sub.error().display());
  }
  PositionList list(account);
  for (;;) {
    auto r = sub->next_for(timeout);
    // Empty means that the wait ran out, Ended that the stream closed; both come before the end
    // marker here, so positions could be missing.
    if (r.state == tws::ReadState::Empty) {
      return fail("no end of the positions answer from TWS in time");
    }
    if (r.state == tws::ReadState::Ended) {
      return fail("the positions answer ended before its end marker");
    }
    if (list.add(*r.item)) {
      break;
    }
  }
  sub->release();
  return list.take();
}

}  // namespace morvalen::ibkr
