#pragma once
// What the page is told when a market-data connect fails after the running connection was
// already ended: level 2 is not connected for the symbol, so it drops the ladder it holds.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "app/backend/command_context.hpp"
#include "app/backend/live_l2_symbol.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::market_data {

// The "l2-connection-status" payload after a failed connect: members in name order, with
// level and protocol null.
std::string serialize_failed_connect_status(const std::string& symbol);

// After a reconnect (a depth change or a depth toggle) that failed: the stream is marked not
// live and every window gets the failed-connect status for the symbol.
boost::asio::awaitable<void> report_failed_reconnect(const CommandContext& ctx,
                                                     const std::string& symbol);

// connect_l2_for_symbol in place of a live connection (the settings' reconnect), under
// l2_connect_lock: only while `symbol` is still the active symbol and its stream live (else a
// newer connect has already read the settings, and nothing is done); a failure is reported as
// above before the lock is released, and returned.
boost::asio::awaitable<Result<void>> reconnect_l2_for_symbol(CommandContext ctx,
                                                             std::string symbol);

}  // namespace morvalen::app::market_data
