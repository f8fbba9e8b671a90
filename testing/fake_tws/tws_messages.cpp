#include "testing/fake_tws/tws_messages.hpp"

#include <cstdio>

namespace morvalen::testing {

namespace {

std::string number(std::optional<double> v) {
  if (!v) {
    return kTwsUnsetDouble;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", *v);
  return buf;
}

}  // namespace

Fields open_order_message(const FakeOpenOrder& o) {
  return {"5", std::to_string(o.order_id),
          // contract
          std::to_string(o.con_id), o.symbol, "STK", "", "0", "", "", "SMART", "USD", o.symbol,
          "NMS",
          // action .. shares allocation
          o.action, o.quantity, o.order_type, o.limit_price.value_or(kTwsUnsetDouble), "0", o.tif,
          "", o.account, "", "0", "", "2001", "555", "0", "0", "0", "", "",
          // FA group, method, percentage, profile
          "", "", "", "",
          // model code, good till, rule 80A, percent offset, settling firm
          "", "", "", "", "",
          // short sale slot, location, exempt code; auction strategy
          "0", "", "-1", "0",
          // starting price, stock ref price, delta, range lower, upper
          "", "", "", "", "",
          // display size, block, sweep, all or none, min qty, OCA type
          "0", "0", "0", "0", "", "3",
          // e-trade, firm quote, NBBO cap, parent id, trigger method
          "0", "0", "", "0", "0",
          // volatility, type, delta-neutral type, aux price, continuous update, ref price type
          "", "0", "", "", "0", "0",
          // trail stop, trailing percent, basis points, type
          "", "", "", "",
          // combo description, legs, leg prices, smart routing params
          "", "0", "0", "0",
          // scale init, subs, increment; hedge type; opt out; clearing; not held; DN contract
          "", "", "", "", "0", "", "IB", "0", "0",
          // algo strategy, solicited, what-if, status, then margin fields left unread
          "", "0", "0", o.status, kTwsUnsetDouble, kTwsUnsetDouble};
}

Fields order_status_message(const FakeOrderStatus& s) {
  return {"3",         std::to_string(s.order_id),
          s.status,    s.filled,
          s.remaining, s.avg_fill_price,
          "555",       "0",
          "0",         "2001",
          "",          ""};
}

Fields open_order_end_message() {
  return {"53", "1"};
}

Fields position_message(const FakePosition& p) {
  return {"61",     "3",   p.account,  std::to_string(p.con_id),
          p.symbol, "STK", "",         "0",
          "",       "",    "SMART",    "USD",
          p.symbol, "NMS", p.position, p.avg_cost};
}

Fields position_end_message() {
  return {"62", "1"};
}

Fields account_summary_message(int request_id, const std::string& account, const std::string& tag,
                               const std::string& value, const std::string& currency) {
  return {"63", "1", std::to_string(request_id), account, tag, value, currency};
}

Fields account_summary_end_message(int request_id) {
  return {"64", "1", std::to_string(request_id)};
}

Fields pnl_message(int request_id, std::optional<double> daily, std::optional<double> unrealized,
                   std::optional<double> realized) {
  return {"94", std::to_string(request_id), number(daily), number(unrealized), number(realized)};
}

Fields execution_details_message(int request_id, int order_id) {
  // Cut short after the order id: the client reads it as undecodable or as details, and the
  // adapter ignores both.
  return {"11", std::to_string(request_id), std::to_string(order_id), "0"};
}

Fields commission_report_message(const std::string& exec_id) {
  return {"59", "1", exec_id, "1.0", "USD", "", "", ""};
}

Fields symbol_samples_message(int request_id, const std::vector<FakeContract>& contracts) {
  Fields f{"79", std::to_string(request_id), std::to_string(contracts.size())};
  for (const auto& c : contracts) {
    f.insert(f.end(), {std::to_string(c.con_id), c.symbol, c.sec_type, c.primary_exchange,
                       c.currency, "0", c.description, ""});
  }
  return f;
}

Fields contract_details_message(int request_id, const FakeContract& c) {
  return {"10",
          std::to_string(request_id),
          c.symbol,
          c.sec_type,
          "",
          "0",
          "",
          "SMART",
          c.currency,
          c.symbol,
          "NMS",
          "NMS",
          std::to_string(c.con_id),
          c.min_tick,
          c.multiplier,
          "ACTIVETIM,LMT",
          "SMART,NASDAQ",
          "1",
          "0",
          c.long_name,
          c.primary_exchange,
          "",
          "Technology",
          "Computers",
          "Computers",
          "US/Eastern",
          c.trading_hours,
          "",
          "",
          "",
          "0",
          "1",
          "",
          "",
          "26,26",
          "",
          "COMMON",
          "0.0001",
          "0.0001",
          "100"};
}

Fields contract_details_end_message(int request_id) {
  return {"52", "1", std::to_string(request_id)};
}

}  // namespace morvalen::testing
