#pragma once
// The broker-event streamer: the one consumer of a broker connection's event stream. It hands
// orders to the journal, short-locate news to every window and the broker's own market data of
// the active symbol to "main", folds every event into the trading state ("state-update" on a
// change), and reports an end nobody asked for. Each run belongs to one connection number and
// leaves the shared state alone once a newer connection exists.

#include <cstdint>

#include "app/backend/command_context.hpp"
#include "core/broker/event_stream_starter.hpp"
#include "core/broker_event/broker_event.hpp"

namespace morvalen::app::trading {

// Blocks its thread until the stream ends or a stop is asked for: run it on the blocking pool,
// never on a runtime worker.
void broker_event_streamer(CommandContext ctx, core::EventStreamStarter starter,
                           std::uint64_t generation);

// One event's forwarding and folding, as the streamer does it (exposed for tests).
void handle_broker_event(const CommandContext& ctx, core::BrokerEvent event);

}  // namespace morvalen::app::trading
