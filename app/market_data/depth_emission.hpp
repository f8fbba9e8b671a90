#pragma once
// One "depth-update" to the main window from a ladder: one step of the book metrics over its
// sides, then the volume and VWAP of that moment. The depth-update task sends its folds from a
// task; the broker's event streamer sends the broker's own ladder from a pool thread.

#include <boost/asio/awaitable.hpp>

#include "app/backend/backend_state.hpp"
#include "app/market_data/depth_fold.hpp"
#include "platform/shell/emitter.hpp"

namespace morvalen::app::market_data {

boost::asio::awaitable<void> emit_depth_ladder(shell::Emitter& emitter, BackendState& state,
                                               DepthFold ladder);

// The same from a thread that may block, never a runtime worker.
void emit_depth_ladder_blocking(shell::Emitter& emitter, BackendState& state, DepthFold ladder);

}  // namespace morvalen::app::market_data
