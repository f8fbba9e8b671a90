#pragma once
// The bodies of the commands as the dispatch table calls them. Each reads its page arguments
// first (a failure answers the argument text and runs nothing), then runs the command.

#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.hpp"

namespace morvalen::app::dispatch {

using AsyncBody = boost::asio::awaitable<shell::CommandAnswer> (*)(Call&);
using InlineBody = shell::CommandAnswer (*)(Call&);

namespace commands {

// Asynchronous commands, in table order.
boost::asio::awaitable<shell::CommandAnswer> connect_broker(Call&);
boost::asio::awaitable<shell::CommandAnswer> disconnect_broker(Call&);
boost::asio::awaitable<shell::CommandAnswer> switch_account(Call&);
boost::asio::awaitable<shell::CommandAnswer> get_trading_state(Call&);
boost::asio::awaitable<shell::CommandAnswer> place_order(Call&);
boost::asio::awaitable<shell::CommandAnswer> cancel_order(Call&);
boost::asio::awaitable<shell::CommandAnswer> close_position(Call&);
boost::asio::awaitable<shell::CommandAnswer> close_symbol_position(Call&);
boost::asio::awaitable<shell::CommandAnswer> search_symbol(Call&);
boost::asio::awaitable<shell::CommandAnswer> subscribe_quotes(Call&);
boost::asio::awaitable<shell::CommandAnswer> refresh(Call&);
boost::asio::awaitable<shell::CommandAnswer> get_hotkeys(Call&);
boost::asio::awaitable<shell::CommandAnswer> get_short_locate_destinations(Call&);
boost::asio::awaitable<shell::CommandAnswer> get_short_locate_requests(Call&);
boost::asio::awaitable<shell::CommandAnswer> request_short_locate(Call&);
boost::asio::awaitable<shell::CommandAnswer> accept_short_locate(Call&);
boost::asio::awaitable<shell::CommandAnswer> decline_short_locate(Call&);
boost::asio::awaitable<shell::CommandAnswer> get_session_orders(Call&);
boost::asio::awaitable<shell::CommandAnswer> diag_log(Call&);
boost::asio::awaitable<shell::CommandAnswer> diag_ping_locator(Call&);
boost::asio::awaitable<shell::CommandAnswer> diag_get_window_label(Call&);
boost::asio::awaitable<shell::CommandAnswer> dxtrade_get_tunables(Call&);
boost::asio::awaitable<shell::CommandAnswer> dxtrade_set_keepalive_secs(Call&);
boost::asio::awaitable<shell::CommandAnswer> dxtrade_set_http_refresh_secs(Call&);
boost::asio::awaitable<shell::CommandAnswer> dxtrade_set_periodic_log_secs(Call&);
boost::asio::awaitable<shell::CommandAnswer> dxtrade_set_wire_log(Call&);
boost::asio::awaitable<shell::CommandAnswer> dxtrade_set_reuse_http_session(Call&);
boost::asio::awaitable<shell::CommandAnswer> dxtrade_set_reuse_tracking_id(Call&);
boost::asio::awaitable<shell::CommandAnswer> connect_l1(Call&);
boost::asio::awaitable<shell::CommandAnswer> connect_l2(Call&);
boost::asio::awaitable<shell::CommandAnswer> disconnect_l2(Call&);
boost::asio::awaitable<shell::CommandAnswer> set_l2_depth(Call&);
boost::asio::awaitable<shell::CommandAnswer> toggle_depth_off(Call&);
boost::asio::awaitable<shell::CommandAnswer> toggle_depth_on(Call&);
boost::asio::awaitable<shell::CommandAnswer> get_config(Call&);
boost::asio::awaitable<shell::CommandAnswer> save_config(Call&);
boost::asio::awaitable<shell::CommandAnswer> get_l2_settings(Call&);
boost::asio::awaitable<shell::CommandAnswer> save_l2_settings(Call&);
boost::asio::awaitable<shell::CommandAnswer> connect_symbol(Call&);
boost::asio::awaitable<shell::CommandAnswer> close_window(Call&);
boost::asio::awaitable<shell::CommandAnswer> save_theme(Call&);
boost::asio::awaitable<shell::CommandAnswer> get_ui_settings(Call&);
boost::asio::awaitable<shell::CommandAnswer> get_order_settings(Call&);
boost::asio::awaitable<shell::CommandAnswer> save_order_settings(Call&);
boost::asio::awaitable<shell::CommandAnswer> save_hotkeys(Call&);

// Inline commands.
shell::CommandAnswer get_version(Call&);
shell::CommandAnswer open_detached_panel(Call&);
shell::CommandAnswer close_detached_panel(Call&);
shell::CommandAnswer open_locator_panel(Call&);
shell::CommandAnswer close_locator_panel(Call&);
shell::CommandAnswer toggle_debug(Call&);

}  // namespace commands
}  // namespace morvalen::app::dispatch
