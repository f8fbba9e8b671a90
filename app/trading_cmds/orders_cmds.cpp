// place_order, close_symbol_position, cancel_order, close_position.

#include <cmath>
#include <string>
#include <utility>

#include "app/backend/backend_state.hpp"
#include "app/trading_cmds/broker_call.hpp"
#include "app/trading_cmds/order_rules.hpp"
#include "app/trading_cmds/trading_cmds.hpp"
#include "core/debug_log/debug_log.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/rt/upper_case.hpp"

namespace morvalen::app::trading_cmds {

namespace {

std::string debug_option(const std::optional<double>& v) {
  return v ? "Some(" + json::format_plain_double(*v) + ")" : std::string("None");
}

std::string debug_quantity(double q) {
  std::string text = json::format_plain_double(q);
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0)
    text.resize(text.size() - 2);
  return text;
}

constexpr const char* kSwitchInFlight = "Account switch in progress: try again once it is done";

// Taken under the trading state's lock: while a switch waits for its answer, an order would be
// sized from one account and go out for whichever the broker holds when the answer comes.
boost::asio::awaitable<bool> switch_in_flight(BackendState& state) {
  auto pending = co_await state.pending_switch.lock();
  co_return *pending && !(*pending)->answered;
}

}  // namespace

Task<std::string> place_order(CommandContext ctx, PlaceOrderArgs args) {
  if (core::debug_log_enabled())
    core::debug_log_if_enabled("[order] place_order: symbol=" + args.symbol + " side=" + args.side +
                               " type=" + args.order_type +
                               " qty=" + debug_quantity(args.quantity) +
                               " price=" + debug_option(args.price) +
                               " stop=" + debug_option(args.stop_price) + " tif=" + args.tif);
  if (auto ok = check_order_values(args); !ok)
    co_return err(std::move(ok).error());

  const std::string upper = rt::to_upper(args.symbol);
  std::optional<std::string> effect;
  std::optional<std::string> instrument_id;
  {
    auto state = co_await ctx.state->trading_state.lock();
    const bool switching = co_await switch_in_flight(*ctx.state);
    if (switching)
      co_return err(kSwitchInFlight);
    if (*state) {
      instrument_id = instrument_id_for(**state, upper);
      effect = closing_effect(**state, upper, args.side);
    }
  }
  core::BrokerHandle broker = co_await broker_handle(*ctx.state);
  if (!broker)
    co_return err(kNotConnected);

  auto op = [a = std::move(args), effect = std::move(effect),
             id = std::move(instrument_id)](core::Broker& b) {
    return b.place_order(a.symbol, a.side, a.order_type, a.quantity, a.price, a.stop_price, a.tif,
                         effect ? std::optional<std::string_view>(*effect) : std::nullopt,
                         id ? std::optional<std::string_view>(*id) : std::nullopt);
  };
  auto outcome = co_await run_blocking(std::move(broker), std::move(op));
  co_return page_answer<std::string>(std::move(outcome));
}

Task<std::string> close_symbol_position(CommandContext ctx, std::string symbol, double fraction,
                                        std::optional<double> price) {
  if (price && !std::isfinite(*price))
    co_return err("Price must be a finite number");
  const std::string upper = rt::to_upper(symbol);
  double q = 0;
  {
    auto state = co_await ctx.state->trading_state.lock();
    if (!*state)
      co_return err(kNotConnected);
    const bool switching = co_await switch_in_flight(*ctx.state);
    if (switching)
      co_return err(kSwitchInFlight);
    const core::Position* position = find_close_position(**state, upper);
    if (!position)
      co_return err("No position found for " + symbol);
    q = position->quantity.value_or(0.0);
    if (q == 0)
      co_return err("Position for " + symbol + " has zero quantity");
  }
  core::BrokerHandle broker = co_await broker_handle(*ctx.state);
  if (!broker)
    co_return err(kNotConnected);
  std::optional<std::string> instrument_id;
  {
    auto state = co_await ctx.state->trading_state.lock();
    if (*state)
      instrument_id = instrument_id_for(**state, upper);
  }

  const char* side = q > 0 ? "SELL" : "BUY";
  const double quantity = close_quantity(q < 0 ? -q : q, fraction);
  const char* type = price ? "LIMIT" : "MARKET";
  auto op = [upper, side, type, quantity, price, id = std::move(instrument_id)](core::Broker& b) {
    return b.place_order(upper, side, type, quantity, price, std::nullopt, "DAY", "CLOSING",
                         id ? std::optional<std::string_view>(*id) : std::nullopt);
  };
  auto outcome = co_await run_blocking(std::move(broker), std::move(op));
  co_return page_answer<std::string>(std::move(outcome));
}

Task<std::string> cancel_order(CommandContext ctx, std::string order_chain_id) {
  core::BrokerHandle broker = co_await broker_handle(*ctx.state);
  if (!broker)
    co_return err(kNotConnected);
  std::optional<std::string> account;
  {
    auto state = co_await ctx.state->trading_state.lock();
    if (*state)
      account = (*state)->current_account_id();
  }
  if (!account)
    co_return err("No account ID available");
  auto op = [account = std::move(*account), chain = std::move(order_chain_id)](core::Broker& b) {
    return b.cancel_order(account, chain);
  };
  auto outcome = co_await run_blocking(std::move(broker), std::move(op));
  co_return page_answer<std::string>(std::move(outcome));
}

Task<std::string> close_position(CommandContext ctx, std::string position_code,
                                 std::string symbol) {
  core::BrokerHandle broker = co_await broker_handle(*ctx.state);
  if (!broker)
    co_return err(kNotConnected);
  {
    auto state = co_await ctx.state->trading_state.lock();
    const bool switching = co_await switch_in_flight(*ctx.state);
    if (switching)
      co_return err(kSwitchInFlight);
  }
  auto op = [code = std::move(position_code), symbol = std::move(symbol)](core::Broker& b) {
    return b.close_position(code, symbol);
  };
  auto outcome = co_await run_blocking(std::move(broker), std::move(op));
  co_return page_answer<std::string>(std::move(outcome));
}

}  // namespace morvalen::app::trading_cmds
