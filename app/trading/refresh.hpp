#pragma once
// The trading-state refresh: positions, open orders and today's order history from the
// connected broker, applied to the stored trading state, then "state-update" to "main".
// Failures go to standard error; the refresh itself never fails.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <vector>

#include "app/backend/command_context.hpp"
#include "core/broker/broker.hpp"

namespace morvalen::app::trading {

struct RefreshLists {
  std::optional<std::vector<core::Position>> positions;  // none: the call failed
  std::optional<std::vector<core::Order>> orders;
};

// The broker calls, on a thread that may block.
RefreshLists refresh_blocking(const core::BrokerHandle& broker);

boost::asio::awaitable<void> refresh_trading_state(CommandContext ctx);

}  // namespace morvalen::app::trading
