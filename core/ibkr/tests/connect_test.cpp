/*
 * Runs ibkr_connect against a fake TWS on the loopback and checks what a connect yields: the
 * picked account, the seeded trading state, or the exact error text. Most tests follow one path: a
 * FakeTws plays the server, a FakeTwsAccount installed on it supplies the account data,
 * settings_for points the connect at it, and the broker is disconnected at the end. Client ids
 * come from a counter that all connects in the process share, so tests touching ids must not
 * assume where it starts.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ibkr/account_fetch.hpp"
#include "core/ibkr/ibkr_connect.hpp"
#include "core/ibkr/tests/ibkr_fixture.hpp"
#include "core/state/app_state_json.hpp"

namespace morvalen::ibkr::test {
namespace {

using testing::FakeAnswerEnd;
using testing::FakeOpenOrder;
using testing::FakeOrderStatus;
using testing::FakePosition;
using testing::FakeSummaryRow;

// A loopback port nobody listens on.
std::uint16_t closed_port() {
  // The port in addr stays 0, so the bind lets the system pick a free one and getsockname reads it
  // back. The socket never listens and is closed before the return, so a connect to that port is
  // refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The address holds the port in network byte order, while the callers print it as a plain
  // number.
  return ntohs(addr.sin_port);
}

TEST(IbkrAccount, FromId) {
  core::Account want;
  want.id = "DU12";
  want.account_code = "DU12";
  want.paper_money = true;
  want.currency = "USD";
  EXPECT_EQ(ibkr_account_from_id("DU12"), want);
  // Only an id that begins with upper-case "DU" counts as paper money. "D" is too short, "XDU1"
  // has the letters in the wrong place, and every other spelling is treated as live.
  for (const char* live : {"U12", "du12", "Du12", "D", "", "XDU1"}) {
    EXPECT_EQ(ibkr_account_from_id(live).paper_money, false) << live;
  }
}

TEST(IbkrConnect, Hints) {
  const std::string long_hint =
      " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
      "failed). Check that TWS is running and API connections are enabled.";
  const std::string short_hint = " \u2014 is TWS/Gateway running and accepting API connections?";
  // The hint is chosen by matching the error text, case included: "Connection refused" gets the
  // short hint, but "connection refused" gets none. Rewording a connect error can therefore
  // silently lose its hint.
  EXPECT_EQ(ibkr_connect_hint("failed to fill whole buffer"), long_hint);
  EXPECT_EQ(ibkr_connect_hint("connection reset by peer"), long_hint);
  EXPECT_EQ(ibkr_connect_hint("could not connect: Connection refused"), short_hint);
  EXPECT_EQ(ibkr_connect_hint("No connection could be made"), short_hint);
  EXPECT_EQ(ibkr_connect_hint("connection refused"), "");
  EXPECT_EQ(ibkr_connect_hint("TWS handshake timed out"), "");
}

TEST(IbkrConnect, LiveAccountGuard) {
  struct Case {
    std::string account;
    bool allow_live;
    bool passes;
  } cases[] = {{"DU111111", false, true},
               {"U222222", false, false},
               {"du333333", false, false},
               {"U222222", true, true},
               {"du333333", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    // Each case has its own fake, so the open-session count at the end of the loop belongs to this
    // case alone.
    FakeTws fake(fake_with_accounts({c.account}));
    FakeTwsAccount book;
    book.install(fake);
    auto r = ibkr_connect(settings_for(fake, {}, c.allow_live), fast_options());
    if (c.passes) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->broker->broker_name(), "ibkr");
      r->broker->disconnect();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), core::BrokerError::live_account_guard(c.account, false));
      EXPECT_EQ(r.error().display(),
                "live account guard: account " + c.account +
                    " is not a paper account (paperMoney=Some(false)). Set allow_live = true to "
                    "trade on live accounts.");
    }
    // No connection stays open once the connect has failed or the broker disconnected.
    EXPECT_TRUE(fake.wait_for_open_sessions(0));
  }
}

TEST(IbkrConnect, SeedsTheStateOfThePickedAccount) {
  FakeTws fake(fake_with_accounts({"DU1", "DU2"}));
  FakeTwsAccount book;
  book.install(fake);
  // Only contract 42 may reach the state: 43 belongs to DU1 and 44 has quantity 0.
  book.set_positions({FakePosition{"DU2", 42, "XYZ", "-100", "2.5"},
                      FakePosition{"DU1", 43, "ABC", "5", "1"},
                      FakePosition{"DU2", 44, "ZERO", "0", "1"}});
  FakeOpenOrder o7;
  o7.order_id = 7;
  o7.account = "DU2";
  o7.order_type = "STP LMT";
  o7.tif = "GTC";
  o7.status = "PreSubmitted";
  FakeOpenOrder o8;
  o8.order_id = 8;
  o8.account = "DU1";
  // The status message follows the open order it refers to and overrides it: order 7 ends up with
  // 40 filled, 60 remaining and an average price of 12.25. Order 8 belongs to DU1 and must not
  // show up.
  book.set_open_orders(
      {testing::open_order_message(o7), testing::open_order_message(o8),
       testing::order_status_message(FakeOrderStatus{7, "Submitted", "40", "60", "12.25"})});
  // Three UnrealizedPnL rows differ only in currency and value. The BASE row in the middle
  // decides, hence openPl 6.0 below, and the DU1 row must not replace the 5000 of DU2.
  book.set_summary({{"DU2", "AccountType", "INDIVIDUAL"},
                    {"DU2", "NetLiquidation", "5000"},
                    {"DU2", "BuyingPower", "20000"},
                    {"DU1", "NetLiquidation", "1"},
                    {"DU2", "UnrealizedPnL", "7", "USD"},
                    {"DU2", "UnrealizedPnL", "6", "BASE"},
                    {"DU2", "UnrealizedPnL", "8", "EUR"}});

  auto r = ibkr_connect(settings_for(fake, "DU2"), fast_options());
  ASSERT_TRUE(r) << r.error().display();
  // Comparing the whole payload also pins the key order and the nulls of unset fields. Both
  // accounts are listed, but metrics, positions and orders are those of DU2. The state still says
  // "connected":false, because a successful connect does not set that flag in the seeded state.
  EXPECT_EQ(core::serialize_trading_state_payload(r->state),
            R"({"state":{"current_account":{"id":"DU2","accountCode":"DU2","paperMoney":true,)"
            R"("cashType":null,"tradeAssetTypes":null,"currency":"USD"},"accounts":[)"
            R"({"id":"DU1","accountCode":"DU1","paperMoney":true,"cashType":null,)"
            R"("tradeAssetTypes":null,"currency":"USD"},{"id":"DU2","accountCode":"DU2",)"
            R"("paperMoney":true,"cashType":null,"tradeAssetTypes":null,"currency":"USD"}],)"
            R"("metrics":{"availableFunds":null,"openPl":6.0,"equity":null,"initialMargin":null,)"
            R"("maintenanceMargin":null,"netLiquidation":5000.0,"cashWithoutLoan":null,)"
            R"("stockBuyingPower":20000.0,"settledFunds":null,"dayClosedPl":null,"dayNetPl":null,)"
            R"("dayOpenPl":null},"positions":[{"uid":"DU2-42","accountId":"DU2",)"
            R"("positionKey":{"instrumentId":"42","positionCode":"XYZ"},"quantity":-100.0,)"
            R"("cost":250.0,"costBasis":2.5,"openCost":null,"marginRate":null,"time":null,)"
            R"("modifiedTime":null,"userLogin":null,"takeProfit":null,"stopLoss":null,)"
            R"("symbol":"XYZ"}],"orders":[{"account":"DU2","orderId":"7","orderCode":null,)"
            R"("version":null,"clientOrderId":null,"actionCode":null,"legCount":null,)"
            R"("type":"STOP_LIMIT","instrument":"AAPL","status":"WORKING","finalStatus":null,)"
            R"("side":"BUY","tif":"GTC","legs":null,"issueTime":null,"transactionTime":null,)"
            R"("orderChainId":"7","quantity":100.0,"limitPrice":12.5,"averagePrice":12.25,)"
            R"("filledQuantity":40.0,"remainingQuantity":60.0,"rejectReason":null,)"
            R"("timeInForce":"GTC"}],"instruments":[],"prices":{},"connected":false,)"
            R"("status":"Disconnected","short_locate_requests":[]}})");
  // The summary asked for the 30 tags of group All; P&L for the picked account.
  auto summary = fake.wait_for_request(62);
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)[3], "All");
  EXPECT_EQ((*summary)[4], std::string(kSummaryTags));
  auto pnl = fake.wait_for_request(92);
  ASSERT_TRUE(pnl);
  EXPECT_EQ((*pnl)[2], "DU2");
  // The field after the account is sent empty, but it has to be there.
  EXPECT_EQ((*pnl)[3], "");
  r->broker->disconnect();
}

TEST(IbkrConnect, NothingToSeedStillConnects) {
  FakeTws fake;
  FakeTwsAccount book;
  book.install(fake);
  auto r = ibkr_connect(settings_for(fake), fast_options());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->state.current_account_id(), "DU111111");
  EXPECT_EQ(r->state.accounts.size(), 1u);
  // Without summary rows the metrics are absent altogether, not a set of zeros.
  EXPECT_FALSE(r->state.metrics);
  EXPECT_TRUE(r->state.positions.empty());
  EXPECT_TRUE(r->state.orders.empty());
  r->broker->disconnect();
}

TEST(IbkrConnect, IncompleteListsAreNotSeeded) {
  FakeTws fake;
  FakeTwsAccount book;
  book.install(fake);
  // Silent sends the rows but no end marker, so the fetch cannot tell whether the list is whole.
  // Such a list is left out of the state, yet the connect itself succeeds.
  book.set_positions({FakePosition{}}, FakeAnswerEnd::Silent);
  FakeOpenOrder o;
  // The order belongs to the connected account, so an empty order list can only come from the
  // missing end marker and not from the account filter.
  o.account = "DU111111";
  book.set_open_orders({testing::open_order_message(o)}, FakeAnswerEnd::Silent);
  auto options = fast_options();
  // Each silent list is waited for until this limit runs out, so a short one keeps the test quick.
  options.timings.fetch_answer = 200ms;
  auto r = ibkr_connect(settings_for(fake), options);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->state.positions.empty());
  EXPECT_TRUE(r->state.orders.empty());
  r->broker->disconnect();
}

TEST(IbkrConnect, AccountPick) {
  struct Case {
    std::optional<std::string> configured;
    // An empty configured account counts as none, and the first managed account is taken. The
    // second account is listed in the state whichever one is picked.
    std::string picked;
  } cases[] = {{std::nullopt, "DU1"}, {"", "DU1"}, {"DU2", "DU2"}};
  for (const auto& c : cases) {
    FakeTws fake(fake_with_accounts({"DU1", "DU2"}));
    FakeTwsAccount book;
    book.install(fake);
    auto r = ibkr_connect(settings_for(fake, c.configured), fast_options());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->state.current_account_id(), c.picked);
    ASSERT_EQ(r->state.accounts.size(), 2u);
    EXPECT_EQ(r->state.accounts[1].id, "DU2");
    r->broker->disconnect();
  }
}

TEST(IbkrConnect, AccountNotManagedFailsAndCloses) {
  FakeTws fake(fake_with_accounts({"DU1", "DU2"}));
  // No account data is installed on this fake: the error has to follow from the list of managed
  // accounts alone, and it names that list so the user can correct the setting.
  auto r = ibkr_connect(settings_for(fake, "DU9"), fast_options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            core::BrokerError::config(
                "Account DU9 is not managed by this TWS connection (managed: DU1, DU2)"));
  EXPECT_TRUE(fake.wait_for_open_sessions(0));
}

TEST(IbkrConnect, ManagedAccountsMissing) {
  // An empty account list and no answer at all are separate failures with separate texts, and both
  // must close the session they opened.
  FakeTws none(fake_with_accounts({}));
  auto empty = ibkr_connect(settings_for(none), fast_options());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), core::BrokerError::config("No managed accounts returned by TWS"));
  EXPECT_TRUE(none.wait_for_open_sessions(0));

  FakeTws silent;
  // The handler takes request 17 and returns no messages, so the connect waits until reply_timeout
  // ends it.
  silent.on(17, [](const testing::Fields&) { return std::vector<testing::Fields>{}; });
  auto options = fast_options();
  options.tws.reply_timeout = 200ms;
  auto timed_out = ibkr_connect(settings_for(silent), options);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(),
            core::BrokerError::config(
                "Failed to get managed accounts: no answer from TWS to the managed-accounts "
                "request"));
  EXPECT_TRUE(silent.wait_for_open_sessions(0));
}

TEST(IbkrConnect, ClientIdsCountAcrossConnectsFailedOnesIncluded) {
  FakeTws fake;
  FakeTwsAccount book;
  book.install(fake);
  auto settings = settings_for(fake);
  settings.broker.client_id = 7;
  auto first = ibkr_connect(settings, fast_options());
  ASSERT_TRUE(first) << first.error().display();
  const int id = last_client_id(fake);
  // Earlier tests in the same process may already have moved the counter, so only the lower bound
  // is certain. The later checks are relative to this id.
  EXPECT_GE(id, 7);
  first->broker->disconnect();

  // A refused attempt uses up its id.
  core::Config refused = settings;
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port());
  refused.broker.gateway_address = closed;
  auto failed = ibkr_connect(refused, fast_options());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::BrokerErrorKind::Config);
  // The failed attempt used id + 1, which is why the next successful connect must show id + 2.
  EXPECT_EQ(failed.error().text(),
            "Failed to connect to TWS/Gateway at " + closed +
                " (client_id=" + std::to_string(id + 1) +
                "): could not connect: Connection refused \u2014 is TWS/Gateway running and "
                "accepting API connections?");

  auto third = ibkr_connect(settings, fast_options());
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_EQ(last_client_id(fake), id + 2);
  third->broker->disconnect();

  // Without a base the ids count from 2001 on the same counter.
  core::Config defaults = refused;
  defaults.broker.client_id.reset();
  auto fourth = ibkr_connect(defaults, fast_options());
  ASSERT_FALSE(fourth);
  // The counter's position is id - 7 for the first connect, and this is the third one after it. If
  // the first id was 19, the position was 12, and this attempt uses 2001 + 12 + 3 = 2016.
  EXPECT_NE(fourth.error().text().find("(client_id=" + std::to_string(2001 + (id - 7) + 3) + ")"),
            std::string::npos)
      << fourth.error().text();
}

TEST(IbkrConnect, HandshakeFailuresAreBoundedAndExplained) {
  FakeTws fake;
  // The fake goes quiet in the middle of the handshake, so only handshake_timeout can end the
  // connect.
  fake.set_handshake_fault(FakeTws::HandshakeFault::SilentAfterStartApi);
  auto options = fast_options();
  options.tws.handshake_timeout = 300ms;
  auto r = ibkr_connect(settings_for(fake), options);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("timed out"), std::string::npos) << r.error().text();

  FakeTws closing;
  // Here the peer closes instead of staying silent. That reads as "early eof" and must bring the
  // long hint about a duplicate client id.
  closing.set_handshake_fault(FakeTws::HandshakeFault::CloseAfterStartApi);
  auto closed = ibkr_connect(settings_for(closing), fast_options());
  ASSERT_FALSE(closed);
  const std::string text = closed.error().text();
  EXPECT_NE(text.find("early eof"), std::string::npos) << text;
  EXPECT_NE(text.find(" \u2014 TWS/Gateway may have rejected the connection (duplicate "
                      "client_id, or handshake failed)."),
            std::string::npos)
      << text;

  FakeTws refusing;
  // Whatever the counter stands at, the id falls in the refused range.
  for (int i = 0; i < 100; ++i) {
    // The id will be 5000 plus the number of connects made so far in this process, so refusing
    // 5000 to 5099 covers it as long as fewer than 100 came before.
    refusing.refuse_client_id(5000 + i);
  }
  auto dup_settings = settings_for(refusing);
  dup_settings.broker.client_id = 5000;
  auto dup = ibkr_connect(dup_settings, fast_options());
  ASSERT_FALSE(dup);
  // The number TWS gives for the refusal has to survive into the error text, so the user can tell
  // a duplicate id from a dead gateway.
  EXPECT_NE(dup.error().text().find("TWS error 326"), std::string::npos) << dup.error().text();
}

}  // namespace
}  // namespace morvalen::ibkr::test
