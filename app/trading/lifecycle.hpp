#pragma once
// The broker connection's lifecycle commands. One connect or disconnect runs at a time.
//
//   connect_broker     -> optional broker tunnel, blocking connect of the configured broker,
//                         order journal, store and announce, short-locate replay, refresh,
//                         streamer; fails with the page's text
//   disconnect_broker  -> stop flag, broker disconnect, streamer wait, journal and tunnel stop,
//                         "connection-status" "Disconnected"; never fails
//   refresh            -> refresh_trading_state (refresh.hpp); never fails
//
// shutdown_order_journal is for the program's exit.

#include <boost/asio/awaitable.hpp>

#include "app/backend/command_context.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app {
struct BackendState;
}

namespace morvalen::app::trading {

boost::asio::awaitable<Result<void>> connect_broker(CommandContext ctx);
boost::asio::awaitable<Result<void>> disconnect_broker(CommandContext ctx);
boost::asio::awaitable<Result<void>> refresh(CommandContext ctx);

// Sends the running journal its shutdown message and waits for it to finish writing, at most
// the state's journal_join_wait. True when it finished (or none ran). From a plain thread.
bool shutdown_order_journal(BackendState& state);

}  // namespace morvalen::app::trading
