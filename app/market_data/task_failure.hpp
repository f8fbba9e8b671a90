#pragma once
// When a market-data task fails instead of ending: the cause goes to the log and the page
// hears that the feed is lost, as when the feed's stream ends, rather than the task vanishing
// into a join result nobody reads.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/backend/backend_state.hpp"
#include "platform/rt/failure_of.hpp"
#include "platform/shell/emitter.hpp"

namespace morvalen::app::market_data {

using rt::failure_of;

// The feed is no longer live: every window gets "l2-connection-status" {connected false, the
// active symbol}.
boost::asio::awaitable<void> report_feed_lost(shell::Emitter& emitter, BackendState& state);

// Runs one of a feed's forwarding tasks; a failure is logged as "L2 {name} task failed: {}"
// and reported as a lost feed.
boost::asio::awaitable<void> reporting_failure(std::string name,
                                               std::shared_ptr<shell::Emitter> emitter,
                                               std::shared_ptr<BackendState> state,
                                               boost::asio::awaitable<void> task);

}  // namespace morvalen::app::market_data
