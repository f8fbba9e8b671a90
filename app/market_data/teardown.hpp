#pragma once
// Ending the running market-data connection: every connect runs the teardown first (holding
// l2_connect_lock), and disconnect_l2 runs it alone under the same lock.

#include <boost/asio/awaitable.hpp>

#include "app/backend/backend_state.hpp"
#include "app/backend/command_context.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::market_data {

// Asks a connected broker to drop the active symbol's depth and time-and-sales, stops and
// waits for every forwarding task, signals the source to stop, empties the connection's
// handles and zeroes the volume figures. Keeps the symbol, the book and the metrics. Safe when
// nothing runs. The caller holds l2_connect_lock; no other lock is held across the broker call.
boost::asio::awaitable<void> teardown_l2_session(BackendState& state);

// The page's disconnect_l2: the teardown under l2_connect_lock, then "l2-connection-status"
// with connected false and the last symbol. Always succeeds.
boost::asio::awaitable<Result<void>> disconnect_l2(CommandContext ctx);

}  // namespace morvalen::app::market_data
