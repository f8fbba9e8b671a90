// switch_account and get_trading_state.

#include <string>
#include <utility>

#include "app/backend/backend_state.hpp"
#include "app/payloads/emit.hpp"
#include "app/trading/refresh.hpp"
#include "app/trading_cmds/broker_call.hpp"
#include "app/trading_cmds/trading_cmds.hpp"
#include "core/state/app_state_json.hpp"
#include "platform/json/json_writer.hpp"

namespace morvalen::app::trading_cmds {

namespace {

// Under the settings lock: may the switch go to `account_id`?
bool is_known_paper_account(const std::optional<core::AppState>& state,
                            const std::string& account_id) {
  if (!state)
    return false;
  for (const auto& account : state->accounts)
    if (account.id == account_id)
      return account.paper_money.value_or(false);
  return false;
}

bool lists_account(const core::AppState& state, const std::string& account_id) {
  for (const auto& account : state.accounts)
    if (account.id == account_id)
      return true;
  return false;
}

}  // namespace

Task<void> switch_account(CommandContext ctx, std::string account_id) {
  BackendState& state = *ctx.state;
  {
    auto settings = co_await state.settings.lock();
    if (!settings->account.allow_live) {
      bool allowed = false;
      {
        auto trading = co_await state.trading_state.lock();
        allowed = is_known_paper_account(*trading, account_id);
      }
      if (!allowed)
        co_return err("Blocked: " + account_id +
                      " is a live account (enable Allow Live Accounts in config)");
    }
  }
  core::BrokerHandle broker = co_await broker_handle(state);
  if (!broker)
    co_return err(kNotConnected);
  {
    // The trading state would not follow it: orders would go to an account the page never shows.
    auto trading = co_await state.trading_state.lock();
    if (*trading && !lists_account(**trading, account_id))
      co_return err("Switch failed: account " + account_id + " is not in the account list");
  }

  // From here until the switch is answered orders wait, and until the stream delivers it no
  // event read before the answer takes the state back to the old account.
  {
    auto trading = co_await state.trading_state.lock();
    auto pending = co_await state.pending_switch.lock();
    *pending = PendingSwitch{account_id, false};
  }
  auto op = [account_id](core::Broker& b) { return b.switch_account(account_id); };
  auto outcome = co_await run_blocking(std::move(broker), std::move(op));
  if (!outcome || !*outcome) {
    {
      auto trading = co_await state.trading_state.lock();
      auto pending = co_await state.pending_switch.lock();
      if (*pending && (*pending)->account == account_id && !(*pending)->answered)
        *pending = std::nullopt;
    }
    if (!outcome)
      co_return err(std::move(outcome).error());
    co_return err("Switch failed: " + outcome->error().display());
  }

  std::string label;
  {
    auto settings = co_await state.settings.lock();
    label = settings->broker.broker_type == core::BrokerType::Ibkr ? "IBKR" : "dxTrade";
  }
  BrokerConnectionPayload payload{true, account_id, label + ": Connected"};
  (void)emit_broker_connection(*ctx.emitter, payload);

  // Close orders are sized from the stored positions: they must be the new account's from
  // here on, whether or not the broker's stream announces the switch.
  {
    auto trading = co_await state.trading_state.lock();
    if (*trading)
      (void)(*trading)->apply_event(core::broker_event::AccountSwitched{account_id});
    auto pending = co_await state.pending_switch.lock();
    if (*pending && (*pending)->account == account_id)
      (*pending)->answered = true;
  }
  co_await trading::refresh_trading_state(ctx);
  co_return Result<void>();
}

std::string trading_state_answer_text(const TradingStateAnswer& answer, core::OrderTexts& orders) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("connected");
  w.boolean(answer.connected);
  w.key("account");
  w.string_or_null(answer.account);
  w.key("state");
  if (answer.state)
    core::write_app_state(w, *answer.state, orders);
  else
    w.null();
  w.key("l2_symbol");
  w.string_or_null(answer.l2_symbol);
  w.end_object();
  return out;
}

Task<TradingStateAnswer> get_trading_state(CommandContext ctx) {
  TradingStateAnswer answer;
  {
    auto connected = co_await ctx.state->broker_connected.lock();
    answer.connected = *connected;
  }
  {
    auto trading = co_await ctx.state->trading_state.lock();
    answer.state = *trading;
  }
  if (answer.state)
    answer.account = answer.state->current_account_id();
  {
    auto symbol = co_await ctx.state->l2_symbol.lock();
    answer.l2_symbol = *symbol;
  }
  co_return answer;
}

}  // namespace morvalen::app::trading_cmds
