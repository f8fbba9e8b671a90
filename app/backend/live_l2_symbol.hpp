#pragma once
// The depth symbol a reconnect may replace: the active one while its stream is live.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "app/backend/command_context.hpp"

namespace morvalen::app {

// The active symbol while its stream is live, else none. Read under l2_connect_lock, so no
// connect changes it before the caller acts on it.
boost::asio::awaitable<std::optional<std::string>> live_l2_symbol(const CommandContext& ctx);

}  // namespace morvalen::app
