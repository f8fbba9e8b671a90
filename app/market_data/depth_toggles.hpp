#pragma once
// The page's depth toggles: switch the active symbol between level 2 (with the ladder) and
// level 1, answering with "depth-toggle". Both hold l2_connect_lock, so they never interleave
// with a connect and always act on the symbol the user chose last.

#include <boost/asio/awaitable.hpp>

#include "app/backend/command_context.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::market_data {

inline constexpr const char* kDepthToggleEvent = "depth-toggle";

// Broker source: the broker's depth subscription is added. A TWS feed: a new depth
// subscription on its connection and a depth-update task. Otherwise the symbol is connected
// again at level 2. Nothing is started while a depth-update task runs.
boost::asio::awaitable<Result<void>> toggle_depth_on(CommandContext ctx);

// Broker source: the broker's depth subscription is removed. A depth-service connection at
// level 2 is replaced by its level-1 connection (the client cannot drop depth alone); any
// other connection loses only its depth-update task. Always succeeds.
boost::asio::awaitable<Result<void>> toggle_depth_off(CommandContext ctx);

}  // namespace morvalen::app::market_data
