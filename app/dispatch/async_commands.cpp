// The asynchronous commands: each reads its page arguments in table order, then runs the
// function of the subsystem that owns it.

#include "app/dispatch/commands.hpp"

namespace morvalen::app::dispatch::commands {

namespace {

using Answer = shell::CommandAnswer;
using boost::asio::awaitable;

}  // namespace

// Ends the coroutine with the argument's failure text.
#define READ_ARG(var, expr) \
  auto var = (expr);        \
  if (!var)                 \
    co_return Answer(err(std::move(var).error()));

awaitable<Answer> connect_broker(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> disconnect_broker(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> switch_account(Call& call) {
  READ_ARG(account_id, call.args.text("accountId"));
  co_return not_available(call);
}

awaitable<Answer> get_trading_state(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> place_order(Call& call) {
  READ_ARG(symbol, call.args.text("symbol"));
  READ_ARG(side, call.args.text("side"));
  READ_ARG(order_type, call.args.text("orderType"));
  READ_ARG(quantity, call.args.number("quantity"));
  READ_ARG(price, call.args.optional_number("price"));
  READ_ARG(stop_price, call.args.optional_number("stopPrice"));
  READ_ARG(tif, call.args.text("tif"));
  co_return not_available(call);
}

awaitable<Answer> cancel_order(Call& call) {
  READ_ARG(chain, call.args.text("orderChainId"));
  co_return not_available(call);
}

awaitable<Answer> close_position(Call& call) {
  READ_ARG(code, call.args.text("positionCode"));
  READ_ARG(symbol, call.args.text("symbol"));
  co_return not_available(call);
}

awaitable<Answer> close_symbol_position(Call& call) {
  READ_ARG(symbol, call.args.text("symbol"));
  READ_ARG(fraction, call.args.number("fraction"));
  READ_ARG(price, call.args.optional_number("price"));
  co_return not_available(call);
}

awaitable<Answer> search_symbol(Call& call) {
  READ_ARG(query, call.args.text("query"));
  co_return not_available(call);
}

awaitable<Answer> subscribe_quotes(Call& call) {
  READ_ARG(symbols, call.args.text_list("symbols"));
  co_return not_available(call);
}

awaitable<Answer> refresh(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> get_hotkeys(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> get_short_locate_destinations(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> get_short_locate_requests(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> request_short_locate(Call& call) {
  READ_ARG(symbol, call.args.text("symbol"));
  READ_ARG(quantity, call.args.signed_integer("quantity"));
  READ_ARG(destination, call.args.text("destination"));
  co_return not_available(call);
}

awaitable<Answer> accept_short_locate(Call& call) {
  READ_ARG(id, call.args.text("locateId"));
  co_return not_available(call);
}

awaitable<Answer> decline_short_locate(Call& call) {
  READ_ARG(id, call.args.text("locateId"));
  co_return not_available(call);
}

awaitable<Answer> get_session_orders(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> diag_log(Call& call) {
  READ_ARG(msg, call.args.text("msg"));
  co_return not_available(call);
}

awaitable<Answer> diag_ping_locator(Call& call) {
  READ_ARG(tick, call.args.unsigned_integer("tick"));
  co_return not_available(call);
}

awaitable<Answer> diag_get_window_label(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> dxtrade_get_tunables(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> dxtrade_set_keepalive_secs(Call& call) {
  READ_ARG(secs, call.args.unsigned_integer("secs"));
  co_return not_available(call);
}

awaitable<Answer> dxtrade_set_http_refresh_secs(Call& call) {
  READ_ARG(secs, call.args.unsigned_integer("secs"));
  co_return not_available(call);
}

awaitable<Answer> dxtrade_set_periodic_log_secs(Call& call) {
  READ_ARG(secs, call.args.unsigned_integer("secs"));
  co_return not_available(call);
}

awaitable<Answer> dxtrade_set_wire_log(Call& call) {
  READ_ARG(enabled, call.args.boolean("enabled"));
  co_return not_available(call);
}

awaitable<Answer> dxtrade_set_reuse_http_session(Call& call) {
  READ_ARG(enabled, call.args.boolean("enabled"));
  co_return not_available(call);
}

awaitable<Answer> dxtrade_set_reuse_tracking_id(Call& call) {
  READ_ARG(enabled, call.args.boolean("enabled"));
  co_return not_available(call);
}

awaitable<Answer> connect_l1(Call& call) {
  READ_ARG(symbol, call.args.text("symbol"));
  co_return not_available(call);
}

awaitable<Answer> connect_l2(Call& call) {
  READ_ARG(symbol, call.args.text("symbol"));
  READ_ARG(depth, call.args.unsigned_integer("depth"));
  co_return not_available(call);
}

awaitable<Answer> disconnect_l2(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> set_l2_depth(Call& call) {
  READ_ARG(depth, call.args.unsigned_integer("depth"));
  co_return not_available(call);
}

awaitable<Answer> toggle_depth_off(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> toggle_depth_on(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> get_config(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> save_config(Call& call) {
  READ_ARG(config, call.args.value("config"));
  co_return not_available(call);
}

awaitable<Answer> get_l2_settings(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> save_l2_settings(Call& call) {
  READ_ARG(remote, call.args.text("remote"));
  READ_ARG(api_key, call.args.text("apiKey"));
  READ_ARG(protocol, call.args.text("protocol"));
  READ_ARG(quic_url, call.args.text("quicUrl"));
  READ_ARG(tunnel_quic_url, call.args.text("tunnelQuicUrl"));
  READ_ARG(tunnel_ibkr_host, call.args.text("tunnelIbkrHost"));
  READ_ARG(broker_tunnel, call.args.boolean("brokerTunnel"));
  READ_ARG(luld_enabled, call.args.boolean("luldEnabled"));
  READ_ARG(source, call.args.text("marketDataSource"));
  co_return not_available(call);
}

awaitable<Answer> connect_symbol(Call& call) {
  READ_ARG(symbol, call.args.text("symbol"));
  co_return not_available(call);
}

awaitable<Answer> close_window(Call& call) {
  call.env.app->request_exit(0);
  co_return Answer(json_null());
}

awaitable<Answer> save_theme(Call& call) {
  READ_ARG(theme, call.args.text("theme"));
  co_return not_available(call);
}

awaitable<Answer> get_ui_settings(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> get_order_settings(Call& call) {
  co_return not_available(call);
}

awaitable<Answer> save_order_settings(Call& call) {
  READ_ARG(settings, call.args.value("settings"));
  co_return not_available(call);
}

awaitable<Answer> save_hotkeys(Call& call) {
  READ_ARG(hotkeys, call.args.value("hotkeys"));
  co_return not_available(call);
}

}  // namespace morvalen::app::dispatch::commands
