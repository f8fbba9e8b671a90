#pragma once
// The stream thread of a DXtrade connection: reads the WebSocket until the connection ends,
// turns every text frame into broker events on the connection's channel, answers pings,
// reports quiet reads as StreamIdle, and on its own clocks sends keep-alives, refreshes the
// HTTP session and writes a statistics line. However it ends, the channel ends with it.

#include "core/broker/event_stream_starter.hpp"
#include "core/dxtrade/stream/stream_context.hpp"

namespace morvalen::dxtrade {

// Prepares the socket (read time-out, TCP keep-alive), creates the channel, writes the start
// line and starts the thread. When no thread can be started the stream has already ended.
core::EventStream dxtrade_start_event_stream(DxTradeStreamContext context);

// The thread's body; returns when the stream has ended, dropping the sender.
void dxtrade_stream_loop(DxTradeStreamContext context, core::BrokerEventSender events);

// A starter that runs dxtrade_start_event_stream once with the context.
core::EventStreamStarter dxtrade_event_stream_starter(DxTradeStreamContext context);

}  // namespace morvalen::dxtrade
