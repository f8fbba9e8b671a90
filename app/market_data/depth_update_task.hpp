#pragma once
// The task that turns the active symbol's depth updates into the main window's ladder: every
// update goes into the shared book; a changed book (or a requested refresh) is folded,
// measured and sent as "depth-update" on a 100 ms tick. A quiet book waits for no tick.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "app/backend/backend_state.hpp"
#include "app/market_data/tick_clock.hpp"
#include "brellix/items/channels.hpp"
#include "platform/rt/flag.hpp"
#include "platform/shell/emitter.hpp"

namespace morvalen::app::market_data {

inline constexpr std::chrono::milliseconds kEmitPeriod{100};

boost::asio::awaitable<void> depth_update_task(
    std::shared_ptr<shell::Emitter> emitter, std::shared_ptr<BackendState> state,
    brellix::ItemReceiver<brellix::BookLevelUpdate> updates, ShutdownReceiver shutdown,
    std::shared_ptr<TickClock> clock = steady_tick_clock());

// The same for a depth-service client's stream: each time the client's connected flag comes
// up (a first connect or a reconnect), the book and the metrics start again empty, so no row
// that vanished while the link was down stays on the ladder. While the flag is down no ladder
// goes out, whatever was applied or asked for.
boost::asio::awaitable<void> depth_update_task(
    std::shared_ptr<shell::Emitter> emitter, std::shared_ptr<BackendState> state,
    brellix::ItemReceiver<brellix::BookLevelUpdate> updates, ShutdownReceiver shutdown,
    std::shared_ptr<TickClock> clock, std::shared_ptr<rt::Flag> link);

// One emission from the shared state: the book folded at the depth, then sent
// (depth_emission.hpp).
boost::asio::awaitable<void> emit_depth(shell::Emitter& emitter, BackendState& state);

}  // namespace morvalen::app::market_data
