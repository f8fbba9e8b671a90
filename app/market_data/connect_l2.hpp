#pragma once
// Opening level-2 market data for one symbol from the source the l2 settings name: the
// broker's own subscriptions, the depth service over QUIC or a WebSocket, or a TWS feed
// through the depth service's tunnel. Every connect holds l2_connect_lock from before its
// teardown to the end of its start, so connects never interleave.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "app/backend/command_context.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::market_data {

// The page's connect_l2: stores max(depth, 10) as the ladder depth, then connects.
boost::asio::awaitable<Result<void>> connect_l2(CommandContext ctx, std::string symbol,
                                                std::uint64_t depth);

// The same for other commands, keeping the stored depth (at least 10).
boost::asio::awaitable<Result<void>> connect_l2_for_symbol(CommandContext ctx, std::string symbol);

// The connect itself; `symbol` is already trimmed, upper-cased and non-empty.
boost::asio::awaitable<Result<void>> connect_l2_feed(CommandContext ctx, std::string symbol);

// The same two for a caller that already holds l2_connect_lock (a reconnect of the active
// symbol, which reads the symbol under that lock).
boost::asio::awaitable<Result<void>> connect_l2_for_symbol_locked(CommandContext ctx,
                                                                  std::string symbol);
boost::asio::awaitable<Result<void>> connect_l2_feed_locked(CommandContext ctx, std::string symbol);

}  // namespace morvalen::app::market_data
