/*
 * Drives the broker's public calls over a socket against a fake TWS. The fixture connects once per
 * test; a test then scripts the fake's answers by message id, calls the broker, and checks both
 * the returned value or error and, where one matters, the raw request fields the fake received.
 * The selected account is state inside the broker, so a switch changes what later calls send and
 * return. Input checks come before the connection is used, which is why refused calls leave no
 * request behind.
 */
#include <gtest/gtest.h>

#include "core/ibkr/ibkr_broker.hpp"
#include "core/ibkr/tests/ibkr_fixture.hpp"

namespace morvalen::ibkr::test {
namespace {

using testing::FakeAnswerEnd;
using testing::FakeContract;
using testing::FakeOpenOrder;
using testing::FakeOrderStatus;
using testing::FakePosition;
using testing::Fields;

// Holds one connected broker and the fake it talks to. Members are destroyed in reverse order, so
// the broker handle goes before the book and the fake. The book is installed ahead of the connect
// so that its answers are in place from the first request on.
class IbkrOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeTwsOptions o = fake_with_accounts({"DU1", "DU2"});
    // The first order placed takes this id and the next one takes 13.
    o.next_valid_id = 12;
    fake_ = std::make_unique<FakeTws>(o);
    book_.install(*fake_);
    auto r = ibkr_connect(settings_for(*fake_), fast_options());
    // A failure here skips the test body, but TearDown still runs, hence its check for an empty
    // handle.
    ASSERT_TRUE(r) << r.error().display();
    broker_ = r->broker;
  }
  void TearDown() override {
    if (broker_) {
      broker_->disconnect();
    }
  }

  std::unique_ptr<FakeTws> fake_;
  FakeTwsAccount book_;
  core::BrokerHandle broker_;
};

// Each order carries values that must not reach the wire: the first a stop price of 11.0, the
// second a limit of 99.0 on a market order. GTD leaves as DAY.
TEST_F(IbkrOperations, PlaceOrderSendsTheFieldsAndNamesConsecutiveIds) {
  auto first = broker_->place_order("AAPL", "BUY", "LIMIT", 100, 12.5, 11.0, "GTC", "CLOSING", "1");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, "Order 12 submitted");
  // The account is read when an order is placed, so only the second order goes out for DU2.
  ASSERT_TRUE(broker_->switch_account("DU2"));
  auto second = broker_->place_order("MSFT", "SELL", "MARKET", 2.5, 99.0, {}, "GTD", {}, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "Order 13 submitted");

  struct Want {
    std::string id, symbol, action, qty, type, lmt, aux, tif, account;
  } wants[] = {{"12", "AAPL", "BUY", "100", "LMT", "12.5", "", "GTC", "DU1"},
               {"13", "MSFT", "SELL", "2.5", "MKT", "", "", "DAY", "DU2"}};
  for (std::size_t i = 0; i < 2; ++i) {
    // The second argument is a zero-based index among the requests with this message id.
    auto f = fake_->wait_for_request(3, i);
    ASSERT_TRUE(f);
    const Want& w = wants[i];
    // id, then the stock contract: con id, symbol, STK, ..., SMART, primary, USD
    EXPECT_EQ((*f)[1], w.id);
    // The contract id stays 0: the stock is named by symbol, type, exchange and currency instead.
    EXPECT_EQ((*f)[2], "0");
    EXPECT_EQ((*f)[3], w.symbol);
    EXPECT_EQ((*f)[4], "STK");
    EXPECT_EQ((*f)[9], "SMART");
    EXPECT_EQ((*f)[11], "USD");
    EXPECT_EQ((*f)[16], w.action);
    EXPECT_EQ((*f)[17], w.qty);
    EXPECT_EQ((*f)[18], w.type);
    EXPECT_EQ((*f)[19], w.lmt);
    EXPECT_EQ((*f)[20], w.aux);  // the stop price is not sent
    EXPECT_EQ((*f)[21], w.tif);
    EXPECT_EQ((*f)[23], w.account);
  }
}

TEST_F(IbkrOperations, PlaceOrderRefusalsSendNothing) {
  // Each row breaks one rule only. STOP comes with a limit price, for example, so the order type
  // alone can be the cause of its refusal.
  struct Bad {
    std::string side, type;
    std::optional<double> limit;
    std::string text;
  } bad[] = {{"BUY", "STOP", 1.0, "Unsupported order type: STOP"},
             {"BUY", "LIMIT", {}, "Limit price required for LIMIT orders"},
             {"buy", "MARKET", {}, "Unsupported side: buy"}};
  for (const auto& b : bad) {
    auto r = broker_->place_order("AAPL", b.side, b.type, 1, b.limit, {}, "DAY", {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), core::BrokerError::config(b.text));
  }
  // Checked after the loop, so it covers all three refusals at once.
  EXPECT_TRUE(fake_->requests_with_id(3).empty());
}

// A cancel counts as done on a Cancelled or ApiCancelled status or on error 202. PendingCancel
// alone settles nothing, another error is returned with its text, and a fill or silence ends as
// sent but not confirmed.
TEST_F(IbkrOperations, CancelSucceedsOnlyWhenConfirmed) {
  struct Case {
    std::string id_text;
    std::vector<std::string> answer;  // "status:<text>", "error:<code>", or nothing
    bool ok;
    std::string text;
  } cases[] = {
      {"+15", {"status:PendingCancel", "status:Cancelled"}, true, "Order 15 cancelled"},
      {"15", {"status:ApiCancelled"}, true, "Order 15 cancelled"},
      {"15", {"error:202"}, true, "Order 15 cancelled"},
      {"15",
       {"error:10147"},
       false,
       "TWS error 10147: OrderId 15 that needs to be cancelled is not found."},
      {"15", {"status:Filled"}, false, "Cancel sent, not confirmed for order 15"},
      {"15", {}, false, "Cancel sent, not confirmed for order 15"},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Replaces the handler of the case before. The case is captured by value because the handler
    // stays installed after this loop variable is gone.
    fake_->on(4, [c](const Fields& req) {
      std::vector<Fields> out;
      for (const auto& a : c.answer) {
        // The prefixes are 7 and 6 characters long, so "status:Filled" yields "Filled" and
        // "error:202" yields 202.
        if (a.rfind("status:", 0) == 0) {
          out.push_back(testing::order_status_message(
              FakeOrderStatus{std::stoi(req[2]), a.substr(7), "0", "100", "0"}));
        } else {
          const int code = std::stoi(a.substr(6));
          out.push_back(testing::tws_error_message(
              std::stoi(req[2]), code,
              code == 202 ? "Order Canceled - reason:"
                          : "OrderId " + req[2] + " that needs to be cancelled is not found."));
        }
      }
      return out;
    });
    auto r = broker_->cancel_order("ignored", c.id_text);
    // The counter picks this case's request and then moves on. After six cases it is 6, the total
    // compared at the end of the test.
    auto f = fake_->wait_for_request(4, sent++);
    ASSERT_TRUE(f);
    // The id goes out as a parsed number, so "+15" is sent as "15" too.
    EXPECT_EQ(*f, (Fields{"4", "1", "15", ""}));
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), core::BrokerError::config(c.text));
    }
  }
  // Blanks, lone signs, fractions and 2147483648, one above the largest 32-bit int, are refused,
  // and the message repeats the text as given.
  for (const char* bad : {"abc", "", "+", "-", "1.5", "2147483648", " 15"}) {
    auto r = broker_->cancel_order("DU1", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), core::BrokerError::config(std::string("Invalid order ID: ") + bad));
  }
  // Still the count from the loop, so no invalid id led to a request.
  EXPECT_EQ(fake_->requests_with_id(4).size(), sent);
}

TEST_F(IbkrOperations, SearchAndInstrumentInfo) {
  FakeContract aapl;
  FakeContract bare;
  bare.con_id = 7;
  bare.symbol = "AAPX";
  bare.sec_type = "WAR";
  bare.primary_exchange = "";
  bare.description = "";
  // The answer repeats the id of its request. That id is field 1 here but field 2 in the contract
  // details request below.
  fake_->on(81, [=](const Fields& req) {
    const int id = std::stoi(req[1]);
    if (req[2] == "NONE") {
      return std::vector<Fields>{testing::symbol_samples_message(id, {})};
    }
    return std::vector<Fields>{testing::symbol_samples_message(id, {aapl, bare})};
  });
  auto found = broker_->search_symbol("AAP");
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].id, nlohmann::json("265598"));
  EXPECT_EQ((*found)[0].name, "AAPL");
  EXPECT_EQ((*found)[0].type, "Stock");
  EXPECT_EQ((*found)[0].exchange, "NASDAQ");
  EXPECT_EQ((*found)[1].type, "Warrant");
  EXPECT_FALSE((*found)[1].description);
  // An empty search answer is a success with an empty list, unlike the contract lookup further
  // down, where finding nothing is an error.
  auto none = broker_->search_symbol("NONE");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Three outcomes by symbol: ZZZ gets only the end marker, BAD gets an error, and the rest get
  // one contract followed by the marker.
  fake_->on(9, [=](const Fields& req) {
    const int id = std::stoi(req[2]);
    if (req[4] == "ZZZ") {
      return std::vector<Fields>{testing::contract_details_end_message(id)};
    }
    if (req[4] == "BAD") {
      return std::vector<Fields>{testing::tws_error_message(id, 200, "No security definition")};
    }
    return std::vector<Fields>{testing::contract_details_message(id, aapl),
                               testing::contract_details_end_message(id)};
  });
  auto info = broker_->get_instrument_info("AAPL");
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->id, "265598");
  EXPECT_EQ(info->symbol, "AAPL");
  EXPECT_EQ(info->description, "APPLE INC");
  EXPECT_EQ(info->instrument_type, "Stock");
  EXPECT_EQ(info->currency, "USD");
  EXPECT_EQ(info->price_increment, 0.01);
  EXPECT_FALSE(info->multiplier);
  EXPECT_EQ(info->trading_hours, "20261215:0400-20261215:2000; 20261216:CLOSED");
  auto missing = broker_->get_instrument_info("ZZZ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), core::BrokerError::config("No contract found for ZZZ"));
  auto refused = broker_->get_instrument_info("BAD");
  ASSERT_FALSE(refused);
  // rfind at position 0 tests for a prefix; the wording after it is left open.
  EXPECT_EQ(refused.error().text().rfind("Contract details failed: ", 0), 0u);
  // Without an index this gives the first lookup, AAPL, and not the later ZZZ or BAD.
  auto sent = fake_->wait_for_request(9);
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)[4], "AAPL");
  EXPECT_EQ((*sent)[5], "STK");
}

TEST_F(IbkrOperations, PositionsAndOrdersOfTheSelectedAccount) {
  // One row per account, so a result of size 1 shows that the other account's row was left out.
  book_.set_positions(
      {FakePosition{"DU1", 1, "A", "5", "2"}, FakePosition{"DU2", 2, "B", "-3", "4"}});
  FakeOpenOrder o1;
  o1.order_id = 1;
  o1.account = "DU1";
  FakeOpenOrder o2;
  o2.order_id = 2;
  o2.account = "DU2";
  book_.set_open_orders(
      {testing::open_order_message(o1), testing::open_order_message(o2),
       testing::order_status_message(FakeOrderStatus{2, "Filled", "100", "0", "3"})});
  // The settings name no account, and DU1, the first one listed, is selected. The uid joins
  // account and contract id: "DU1-1".
  auto p1 = broker_->get_positions();
  ASSERT_TRUE(p1);
  ASSERT_EQ(p1->size(), 1u);
  EXPECT_EQ((*p1)[0].uid, "DU1-1");
  ASSERT_TRUE(broker_->switch_account("DU2"));
  auto p2 = broker_->get_positions();
  ASSERT_EQ(p2->size(), 1u);
  // A short position keeps its negative sign.
  EXPECT_EQ((*p2)[0].quantity, -3.0);
  auto orders = broker_->get_orders();
  ASSERT_TRUE(orders);
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0].order_id, "2");
  EXPECT_EQ((*orders)[0].status, "FILLED");  // the status that came after the open order

  // The row arrives but the end marker does not. The call must fail rather than pass off a partial
  // list as the full one.
  book_.set_positions({FakePosition{"DU2"}}, FakeAnswerEnd::Close);
  auto cut = broker_->get_positions();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), core::BrokerError::config(
                             "Failed to fetch positions: the positions answer ended before its "
                             "end marker"));
  // The connection is gone after that, so the next call fails as well.
  auto gone = broker_->get_orders();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), core::BrokerErrorKind::Config);
}

// These calls give a fixed answer: close_position points to another call, the subscriptions and
// the history request succeed, and short locates are refused with an HTTP error, not a config
// error.
TEST_F(IbkrOperations, OperationsThatNeedNoTws) {
  auto close = broker_->close_position("x", "AAPL");
  ASSERT_FALSE(close);
  EXPECT_EQ(close.error(), core::BrokerError::config("Use close_symbol_position for AAPL instead"));
  EXPECT_TRUE(broker_->subscribe_quotes({"A"}));
  EXPECT_TRUE(broker_->subscribe_depth({"A"}, {"B"}));
  EXPECT_TRUE(broker_->subscribe_time_and_sales({"A"}, {}));
  EXPECT_TRUE(broker_->request_order_history(0, 1));
  const auto unsupported = core::BrokerError::http("Short locate not supported");
  EXPECT_EQ(broker_->request_short_locate("A", 1, "X").error(), unsupported);
  EXPECT_EQ(broker_->accept_short_locate("1").error(), unsupported);
  EXPECT_EQ(broker_->decline_short_locate("1").error(), unsupported);
  EXPECT_EQ(unsupported.display(), "HTTP error: Short locate not supported");
}

TEST_F(IbkrOperations, AfterDisconnect) {
  ::testing::internal::CaptureStderr();
  broker_->disconnect();
  // A second disconnect does no further work, and its log line says that the client had already
  // gone.
  broker_->disconnect();
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines,
            "[ibkr] disconnect: setting shutdown flag\n"
            "[ibkr] disconnect: client dropped, subscriptions will unblock\n"
            "[ibkr] disconnect: setting shutdown flag\n"
            "[ibkr] disconnect: client already gone\n");
  EXPECT_TRUE(fake_->wait_for_open_sessions(0));

  // Every call that needs the client reports this same error once the client has been dropped.
  const auto gone = core::BrokerError::config("IBKR client disconnected");
  EXPECT_EQ(broker_->place_order("A", "BUY", "MARKET", 1, {}, {}, "DAY", {}, {}).error(), gone);
  EXPECT_EQ(broker_->cancel_order("", "1").error(), gone);
  EXPECT_EQ(broker_->search_symbol("A").error(), gone);
  EXPECT_EQ(broker_->get_instrument_info("A").error(), gone);
  EXPECT_EQ(broker_->get_positions().error(), gone);
  EXPECT_EQ(broker_->get_orders().error(), gone);
  // Checks of the input still come first.
  EXPECT_EQ(broker_->place_order("A", "BUY", "STOP", 1, {}, {}, "DAY", {}, {}).error(),
            core::BrokerError::config("Unsupported order type: STOP"));
  EXPECT_EQ(broker_->cancel_order("", "x").error(),
            core::BrokerError::config("Invalid order ID: x"));
  // The name and the account switch need no client, so they keep working.
  EXPECT_EQ(broker_->broker_name(), "ibkr");
  EXPECT_TRUE(broker_->switch_account("DU2"));
  // ibkr_current_client takes the concrete class, so the handle is cast down first.
  auto* ibkr = dynamic_cast<IbkrBroker*>(broker_.get());
  ASSERT_NE(ibkr, nullptr);
  EXPECT_EQ(ibkr_current_client(*ibkr).error(), gone);
}

}  // namespace
}  // namespace morvalen::ibkr::test
