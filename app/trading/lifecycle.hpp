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

// The exit's one stop of the journal: sends the running journal its shutdown message, drops
// the sender and waits for the thread to finish writing, all within the state's
// journal_join_wait (2 s). True when it finished (or none ran); false with a warning when the
// time ran out. A second call finds nothing to stop. From a plain thread.
bool shutdown_order_journal(BackendState& state);

}  // namespace morvalen::app::trading
