/*
 * Checks the order and profit-and-loss logic on hand-made TWS messages, with no socket. An open
 * order says what the order is, a status brings its figures, and the two are joined by order id.
 * OrderTable collects the messages of one answer and is read once per account, while
 * OrderStreamState takes live messages one at a time and returns the account's whole list when
 * something shown has changed. The last tests cover the other direction: turning the application's
 * side, type and id text into TWS values.
 */
#include "core/ibkr/order_mapping.hpp"

#include <gtest/gtest.h>

#include "core/ibkr/open_orders.hpp"
#include "core/ibkr/order_request.hpp"
#include "core/ibkr/stream_threads.hpp"

namespace morvalen::ibkr {
namespace {

// The state is fixed at PreSubmitted, so a mapped status of PENDING shows that the open order's
// own state was used, and a different one that a status message overrode it.
tws::OpenOrder open_order(int id, std::string type, std::string tif, std::string action = "BUY",
                          std::optional<double> limit = std::nullopt, std::string account = "DU1") {
  tws::OpenOrder o;
  o.order_id = id;
  o.contract.symbol = "XYZ";
  o.order.action = std::move(action);
  o.order.total_quantity = 250;
  o.order.order_type = std::move(type);
  o.order.limit_price = limit;
  o.order.tif = std::move(tif);
  o.order.account = std::move(account);
  o.state.status = "PreSubmitted";
  return o;
}

tws::OrderStatus status(int id, std::string text, double filled, double remaining, double avg) {
  tws::OrderStatus s;
  s.order_id = id;
  s.status = std::move(text);
  s.filled = filled;
  s.remaining = remaining;
  s.avg_fill_price = avg;
  return s;
}

// Matching is case-sensitive. Unknown statuses and order types pass through unchanged, while an
// unknown time in force falls back to DAY.
TEST(IbkrOrderMapping, Tables) {
  struct Case {
    std::string in, status;
  } statuses[] = {{"ApiPending", "PENDING"},
                  {"PendingSubmit", "PENDING"},
                  {"PreSubmitted", "PENDING"},
                  {"Submitted", "WORKING"},
                  {"Filled", "FILLED"},
                  {"Cancelled", "CANCELLED"},
                  {"ApiCancelled", "CANCELLED"},
                  {"Inactive", "REJECTED"},
                  {"PendingCancel", "PendingCancel"},
                  {"", ""},
                  {"submitted", "submitted"}};
  for (const auto& c : statuses) {
    EXPECT_EQ(ibkr_map_order_status(c.in), c.status) << c.in;
  }
  struct Pair {
    std::string in, out;
  } types[] = {{"MKT", "MARKET"},         {"LMT", "LIMIT"},   {"STP", "STOP"},
               {"STP LMT", "STOP_LIMIT"}, {"TRAIL", "TRAIL"}, {"mkt", "mkt"}};
  for (const auto& c : types) {
    EXPECT_EQ(ibkr_map_order_type(c.in), c.out) << c.in;
  }
  Pair tifs[] = {{"GTC", "GTC"}, {"IOC", "IOC"}, {"GTD", "GTD"}, {"DAY", "DAY"},
                 {"OPG", "DAY"}, {"FOK", "DAY"}, {"DTC", "DAY"}, {"", "DAY"}};
  for (const auto& c : tifs) {
    EXPECT_EQ(ibkr_map_time_in_force(c.in), c.out) << c.in;
  }
}

// Without a status message the figures for filled, remaining and average price stay empty, which
// the comparison of the whole order proves. Negative ids are kept, and SSHORT is shown as SELL.
TEST(IbkrOrderMapping, OpenOrderWithoutStatusIsMappedWholeAsIs) {
  core::Order o = ibkr_order_from_tws(open_order(-12, "STP LMT", "GTC", "SSHORT", 9.5), {});
  core::Order want;
  want.account = "DU1";
  want.order_id = "-12";
  want.order_type = "STOP_LIMIT";
  want.instrument = "XYZ";
  want.status = "PENDING";
  want.side = "SELL";
  want.tif = "GTC";
  want.order_chain_id = "-12";
  want.quantity = 250;
  want.limit_price = 9.5;
  want.time_in_force = "GTC";
  EXPECT_EQ(o, want);
}

TEST(IbkrOrderMapping, StatusGivesFiguresAndWins) {
  // The open order alone would give PENDING; the status turns it into FILLED. An order id of 0 is
  // valid and is not treated as missing.
  auto filled = ibkr_order_from_tws(open_order(0, "MKT", "FOK"), status(0, "Filled", 250, 0, 0));
  EXPECT_EQ(filled.order_id, "0");
  EXPECT_EQ(filled.order_chain_id, "0");
  EXPECT_EQ(filled.status, "FILLED");
  EXPECT_EQ(filled.tif, "DAY");
  EXPECT_EQ(filled.side, "BUY");
  EXPECT_FALSE(filled.limit_price);
  EXPECT_FALSE(filled.average_price);  // 0 means no fill price yet
  EXPECT_EQ(filled.filled_quantity, 250.0);
  // Unlike the average price, a remaining quantity of 0 is a real figure and is kept.
  EXPECT_EQ(filled.remaining_quantity, 0.0);
  auto partial = ibkr_order_from_tws(open_order(3, "LMT", "DAY", "SLONG", 10.0),
                                     status(3, "Submitted", 50, 200, 9.99));
  EXPECT_EQ(partial.status, "WORKING");
  EXPECT_EQ(partial.side, "SELL");
  EXPECT_EQ(partial.average_price, 9.99);
}

TEST(IbkrOrderTable, LatestStatusWhicheverComesFirstAndOnlyTheAccount) {
  OrderTable t;
  // Both statuses come before their open order. They are held by id, and the later one, Submitted,
  // wins, so order 7 ends as WORKING.
  t.add(tws::Message{status(7, "PreSubmitted", 0, 250, 0)});
  t.add(tws::Message{status(7, "Submitted", 0, 250, 0)});
  t.add(tws::Message{open_order(7, "LMT", "DAY", "BUY", 5.0)});
  t.add(tws::Message{open_order(8, "MKT", "DAY")});
  t.add(tws::Message{status(8, "Filled", 250, 0, 4.5)});  // after its open order
  t.add(tws::Message{open_order(9, "MKT", "DAY", "BUY", std::nullopt, "U2")});
  // The end marker may be added like the other messages and creates no order.
  t.add(tws::Message{tws::OpenOrderEnd{}});
  // The account filter applies on reading, so the same table can also answer for U2 below.
  auto orders = t.orders("DU1");
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].order_id, "7");
  EXPECT_EQ(orders[0].status, "WORKING");
  EXPECT_EQ(orders[1].status, "FILLED");
  EXPECT_EQ(orders[1].average_price, 4.5);
  EXPECT_EQ(t.orders("U2").size(), 1u);
}

// An empty result means there is nothing to send; otherwise the result is the full list, not just
// the order that changed.
TEST(IbkrOrderStream, UpdatesSendTheWholeListOfTheAccount) {
  OrderStreamState s;
  // A status before any open order shows nothing.
  EXPECT_FALSE(s.apply(tws::Message{status(7, "Submitted", 0, 250, 0)}, "DU1"));
  auto first = s.apply(tws::Message{open_order(7, "LMT", "DAY", "BUY", 5.0)}, "DU1");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  // The status that showed nothing above was stored all the same: without it this would be
  // PENDING.
  EXPECT_EQ((*first)[0].status, "WORKING");
  auto second = s.apply(tws::Message{open_order(8, "MKT", "DAY")}, "DU1");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 2u);  // order 7 stays
  auto fill = s.apply(tws::Message{status(7, "Filled", 250, 0, 5.0)}, "DU1");
  ASSERT_TRUE(fill);
  EXPECT_EQ((*fill)[0].status, "FILLED");
  EXPECT_EQ((*fill)[1].order_id, "8");
  // A later open order keeps the stored status.
  auto again = s.apply(tws::Message{open_order(7, "LMT", "DAY", "BUY", 5.0)}, "DU1");
  EXPECT_EQ((*again)[0].status, "FILLED");
  // Other kinds and orders of other accounts send nothing.
  EXPECT_FALSE(s.apply(tws::Message{tws::CommissionReport{"e1"}}, "DU1"));
  // Even an execution that names the known order 7 sends nothing; only open orders and statuses
  // do.
  EXPECT_FALSE(s.apply(tws::Message{tws::ExecutionDetails{-1, 7}}, "DU1"));
  EXPECT_FALSE(s.apply(tws::Message{tws::Notice{-1, 2104, "ok"}}, "DU1"));
  EXPECT_FALSE(s.apply(tws::Message{open_order(9, "MKT", "DAY", "BUY", {}, "U2")}, "DU1"));
}

TEST(IbkrOrderStream, KnownOrdersStayInTheList) {
  // The state starts with orders known beforehand, so the first live update does not drop them
  // from the list.
  OrderStreamState s({TwsOrderEntry{open_order(1, "LMT", "GTC", "BUY", 2.0), std::nullopt}});
  auto list = s.apply(tws::Message{open_order(2, "MKT", "DAY")}, "DU1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].order_id, "1");
}

TEST(IbkrPnl, OverlayOnTheSummary) {
  core::AccountMetrics summary;
  summary.equity = 1000;
  summary.open_pl = 77;        // not used
  summary.day_closed_pl = 88;  // not used
  summary.stock_buying_power = 4000;
  // After the request id come the daily, unrealized and realized figures, the last two missing
  // here.
  tws::Pnl p{1, -3.5, std::nullopt, std::nullopt};
  auto m = ibkr_pnl_metrics(p, summary);
  core::AccountMetrics want;
  want.equity = 1000;
  want.stock_buying_power = 4000;
  // A missing realized figure becomes 0, while a missing unrealized one leaves open_pl empty, so
  // the summary's 77 and 88 are both gone.
  want.day_closed_pl = 0.0;
  want.day_net_pl = -3.5;
  EXPECT_EQ(m, want);
  // With no summary only the three profit-and-loss figures are filled.
  auto bare = ibkr_pnl_metrics(tws::Pnl{1, 5.0, 2.0, 3.0}, std::nullopt);
  core::AccountMetrics want2;
  want2.open_pl = 2.0;
  want2.day_closed_pl = 3.0;
  want2.day_net_pl = 5.0;
  EXPECT_EQ(bare, want2);
}

TEST(IbkrOrderRequest, ChecksAndFields) {
  auto lmt = ibkr_order_request("BUY", "LIMIT", 10, 1.25, "GTC", "DU1");
  ASSERT_TRUE(lmt);
  EXPECT_EQ(lmt->action, "BUY");
  EXPECT_EQ(lmt->order_type, "LMT");
  EXPECT_EQ(lmt->limit_price, 1.25);
  EXPECT_EQ(lmt->tif, "GTC");
  EXPECT_EQ(lmt->account, "DU1");
  // GTD has no counterpart among the fields passed here, so it is sent as DAY.
  auto mkt = ibkr_order_request("SELL", "MARKET", 3, 9.0, "GTD", "DU1");
  ASSERT_TRUE(mkt);
  EXPECT_EQ(mkt->order_type, "MKT");
  EXPECT_FALSE(mkt->limit_price);  // a market order ignores the price
  EXPECT_EQ(mkt->tif, "DAY");
  // An empty account is accepted; the builder checks only side, type and limit price.
  EXPECT_EQ(ibkr_order_request("BUY", "MARKET", 1, {}, "IOC", "")->tif, "IOC");
  // Lower case is not recognised and falls back to DAY without an error, unlike side and type,
  // which are refused.
  EXPECT_EQ(ibkr_order_request("BUY", "MARKET", 1, {}, "gtc", "")->tif, "DAY");

  // SSHORT is understood when TWS reports it but refused in a new order. STOP_LIMIT fails even
  // with a price given.
  struct Bad {
    std::string side, type;
    std::optional<double> limit;
    std::string text;
  } bad[] = {
      {"buy", "MARKET", {}, "Unsupported side: buy"},
      {"SSHORT", "MARKET", {}, "Unsupported side: SSHORT"},
      {"BUY", "STOP", {}, "Unsupported order type: STOP"},
      {"BUY", "STOP_LIMIT", 1.0, "Unsupported order type: STOP_LIMIT"},
      {"BUY", "limit", 1.0, "Unsupported order type: limit"},
      {"BUY", "LIMIT", {}, "Limit price required for LIMIT orders"},
  };
  for (const auto& b : bad) {
    auto r = ibkr_order_request(b.side, b.type, 1, b.limit, "DAY", "DU1");
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error(), core::BrokerError::config(b.text));
  }
}

// The whole 32-bit range is accepted, both ends included, with one optional sign. The text must be
// digits to its end, so "1 " and "1e3" fail instead of being read as 1.
TEST(IbkrOrderRequest, OrderIds) {
  EXPECT_EQ(ibkr_parse_order_id("15"), 15);
  EXPECT_EQ(ibkr_parse_order_id("+15"), 15);
  EXPECT_EQ(ibkr_parse_order_id("-3"), -3);
  EXPECT_EQ(ibkr_parse_order_id("2147483647"), 2147483647);
  EXPECT_EQ(ibkr_parse_order_id("-2147483648"), INT32_MIN);
  // Two of these lie one step outside the range, and the long row of nines would not fit 64 bits
  // either.
  for (const char* bad : {"", "+", "-", "abc", "1.5", " 1", "1 ", "2147483648", "-2147483649",
                          "99999999999999999999999", "+-1", "1e3"}) {
    EXPECT_FALSE(ibkr_parse_order_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace morvalen::ibkr
