#pragma once
// connect_symbol: the toolbar's symbol entry. Makes the symbol the active one with fresh
// volume figures, opens level-2 data for it, and asks a connected broker for its quotes. A
// failed level-2 connect does not fail the command: the broker's own data goes on.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "app/backend/command_context.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::market_data {

boost::asio::awaitable<Result<void>> connect_symbol(CommandContext ctx, std::string symbol);

}  // namespace morvalen::app::market_data
