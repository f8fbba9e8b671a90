// switch_account and get_trading_state against the fake broker and the recording emitter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>

#include "app/trading_cmds/tests/cmds_fixture.hpp"
#include "platform/rt/spawn.hpp"

namespace morvalen::app::trading_cmds::test {
namespace {

class AccountTest : public CmdsTest {
 protected:
  void allow_live(bool allow) { state->settings.blocking_lock()->account.allow_live = allow; }
  void seed_accounts() {
    app().accounts = {account("PAPER", true), account("LIVE", false),
                      account("UNSET", std::nullopt)};
    app().current_account = account("PAPER", true);
  }
};

TEST_F(AccountTest, GuardLetsOnlyKnownPaperAccountsThrough) {
  auto broker = connect();
  const std::string blocked = " is a live account (enable Allow Live Accounts in config)";
  // No trading state at all.
  EXPECT_EQ(run(switch_account(ctx, "PAPER")).error(), "Blocked: PAPER" + blocked);
  seed_accounts();
  for (std::string id : {"LIVE", "UNSET", "MISSING", "paper"})
    EXPECT_EQ(run(switch_account(ctx, id)).error(), "Blocked: " + id + blocked);
  EXPECT_EQ(broker->call_count("switch_account"), 0u);
  EXPECT_TRUE(emitter->emissions().empty());

  ASSERT_TRUE(run(switch_account(ctx, "PAPER")));
  EXPECT_EQ(broker->call_count("switch_account"), 1u);

  // Live accounts allowed, an account the list does not hold still moves nothing: the trading
  // state could not show it, so orders would go to an account the page never shows.
  allow_live(true);
  EXPECT_EQ(run(switch_account(ctx, "NOT-LISTED")).error(),
            "Switch failed: account NOT-LISTED is not in the account list");
  EXPECT_EQ(broker->call_count("switch_account"), 1u);
  EXPECT_EQ(app().current_account_id(), "PAPER");
  ASSERT_TRUE(run(switch_account(ctx, "LIVE")));
  EXPECT_EQ(broker->calls_of("switch_account").back().args, (std::vector<std::string>{"LIVE"}));
}

TEST_F(AccountTest, NoBrokerAndBrokerFailures) {
  allow_live(true);
  EXPECT_EQ(run(switch_account(ctx, "X")).error(), "Not connected");
  auto broker = connect();
  broker->script.switch_account.then(err(core::BrokerError::http("no such account")));
  broker->script.switch_account.then_throw("boom");
  EXPECT_EQ(run(switch_account(ctx, "X")).error(),
            "Switch failed: " + core::BrokerError::http("no such account").display());
  EXPECT_EQ(run(switch_account(ctx, "X")).error(), "Task join error: boom");
  EXPECT_TRUE(emitter->emissions().empty());
  EXPECT_EQ(broker->call_count("get_positions"), 0u);  // no refresh
}

TEST_F(AccountTest, SuccessAnnouncesTakesTheNewAccountAndRefreshes) {
  for (auto [type, label] : {std::pair{core::BrokerType::Ibkr, "IBKR: Connected"},
                             std::pair{core::BrokerType::DxTrade, "dxTrade: Connected"}}) {
    emitter->clear();
    state->settings.blocking_lock()->broker.broker_type = type;
    auto broker = connect();
    seed_accounts();
    app().accounts.push_back(account("PAPER2", true));
    app().positions = {position("AAPL", 100)};  // the old account's
    core::Position fresh = position("MSFT", 7);
    broker->script.get_positions.then(std::vector<core::Position>{fresh});

    ASSERT_TRUE(run(switch_account(ctx, "PAPER2")));
    auto status = emitter->of_event("connection-status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].target, RecordingEmitter::kAllWindows);
    EXPECT_EQ(nlohmann::json::parse(status[0].json),
              nlohmann::json({{"connected", true}, {"account", "PAPER2"}, {"status", label}}));
    // The refresh ran before the answer, for the new account.
    EXPECT_EQ(broker->call_count("get_positions"), 1u);
    EXPECT_EQ(emitter->of_event("state-update").size(), 1u);
    EXPECT_EQ(app().current_account_id(), "PAPER2");
    ASSERT_EQ(app().positions.size(), 1u);
    EXPECT_EQ(app().positions[0].symbol, "MSFT");
    state->trading_state.blocking_lock()->reset();
  }
}

TEST_F(AccountTest, SwitchWithAFailedRefreshDropsTheOldAccountsPositions) {
  auto broker = connect();
  seed_accounts();
  app().accounts.push_back(account("PAPER2", true));
  app().positions = {position("AAPL", 100)};
  broker->script.get_positions.then(err(core::BrokerError::http("down")));
  ASSERT_TRUE(run(switch_account(ctx, "PAPER2")));
  EXPECT_TRUE(app().positions.empty());
  // A close order now finds nothing to size from the previous account.
  EXPECT_EQ(run(close_symbol_position(ctx, "AAPL", 1, std::nullopt)).error(),
            "No position found for AAPL");
}

// While the broker has not answered a switch, an order would be sized from one account and go
// out for whichever the broker holds when the answer comes: every order waits for the answer.
TEST_F(AccountTest, OrdersAreRefusedWhileASwitchAwaitsItsAnswer) {
  auto broker = connect();
  seed_accounts();
  app().accounts.push_back(account("PAPER2", true));
  app().positions = {position("AAPL", 100, "P-AAPL")};
  broker->script.place_order.always(std::string("Order placed"));
  broker->script.close_position.always(std::string("Closed"));
  const std::string busy = "Account switch in progress: try again once it is done";
  auto place = [&] {
    return run(place_order(
        ctx, PlaceOrderArgs{"AAPL", "SELL", "MARKET", 100, std::nullopt, std::nullopt, "DAY"}));
  };

  broker->hold("switch_account");
  auto switching = rt::spawn(runtime, switch_account(ctx, "PAPER2"));
  ASSERT_TRUE(broker->wait_for_calls("switch_account", 1, std::chrono::seconds(30)));
  EXPECT_EQ(place().error(), busy);
  EXPECT_EQ(run(close_symbol_position(ctx, "AAPL", 1, std::nullopt)).error(), busy);
  EXPECT_EQ(run(close_position(ctx, "P-AAPL", "AAPL")).error(), busy);
  EXPECT_EQ(broker->call_count("place_order"), 0u);
  EXPECT_EQ(broker->call_count("close_position"), 0u);
  broker->release("switch_account");
  auto done = switching.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(done && *done && **done);
  EXPECT_TRUE(place());

  // A refused switch lets orders through again, on the account still shown.
  broker->script.switch_account.then(err(core::BrokerError::http("refused")));
  EXPECT_FALSE(run(switch_account(ctx, "PAPER")));
  EXPECT_TRUE(place());
  EXPECT_EQ(broker->call_count("place_order"), 2u);
}

TEST_F(AccountTest, TradingStateAnswer) {
  auto answer = *run(get_trading_state(ctx));
  EXPECT_EQ(
      nlohmann::json::parse(core::record_to_json_text(answer)),
      nlohmann::json::parse(R"({"connected":false,"account":null,"state":null,"l2_symbol":null})"));

  app().positions = {position("AAPL", 1)};
  answer = *run(get_trading_state(ctx));
  auto json = nlohmann::json::parse(core::record_to_json_text(answer));
  EXPECT_EQ(json["connected"], false);
  EXPECT_TRUE(json["account"].is_null());
  ASSERT_TRUE(json["state"].is_object());
  EXPECT_EQ(json["state"]["positions"].size(), 1u);

  seed_accounts();
  connect();
  json = nlohmann::json::parse(core::record_to_json_text(*run(get_trading_state(ctx))));
  EXPECT_EQ(json["connected"], true);
  EXPECT_EQ(json["account"], "PAPER");
  EXPECT_EQ(json["state"]["current_account"]["id"], "PAPER");
  EXPECT_TRUE(json["l2_symbol"].is_null());

  // A window that opens while market data runs learns the active symbol from the answer.
  *state->l2_symbol.blocking_lock() = "AAPL";
  json = nlohmann::json::parse(core::record_to_json_text(*run(get_trading_state(ctx))));
  EXPECT_EQ(json["l2_symbol"], "AAPL");
}

// The command's text, written with the orders kept from the answer before, is the record's.
TEST_F(AccountTest, TradingStateAnswerTextIsTheRecordsText) {
  core::OrderTexts texts;
  auto same_text = [&] {
    const auto answer = *run(get_trading_state(ctx));
    EXPECT_EQ(trading_state_answer_text(answer, texts), core::record_to_json_text(answer));
  };
  same_text();
  state->trading_state.blocking_lock()->reset();
  same_text();
  seed_accounts();
  connect();
  for (int i = 0; i < 5; ++i) {
    core::Order o;
    o.order_id = "O" + std::to_string(i);
    o.version = 1;
    o.quantity = 10.0 * i;
    app().orders.push_back(o);
  }
  same_text();
  same_text();
  app().orders[2].version = 2;
  app().orders[3].quantity = -0.0;
  *state->l2_symbol.blocking_lock() = "AAPL";
  same_text();
  EXPECT_EQ(texts.last_written(), 2u);
}

}  // namespace
}  // namespace morvalen::app::trading_cmds::test
