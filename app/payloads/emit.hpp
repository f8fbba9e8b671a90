#pragma once
// Emit helpers: each writes its payload once as JSON and hands it to the windows its event
// goes to ("main" or all). They return the framework's error; callers may ignore it.

#include <string>
#include <vector>

#include "app/payloads/payloads.hpp"
#include "platform/rt/result.hpp"
#include "platform/shell/emitter.hpp"

namespace morvalen::app {

inline constexpr const char* kMainWindow = "main";

inline constexpr const char* kStateUpdateEvent = "state-update";
inline constexpr const char* kConnectionStatusEvent = "connection-status";
inline constexpr const char* kL2ConnectionStatusEvent = "l2-connection-status";
inline constexpr const char* kLuldConnectionStatusEvent = "luld-connection-status";
inline constexpr const char* kDepthUpdateEvent = "depth-update";
inline constexpr const char* kTradeUpdateEvent = "trade-update";
inline constexpr const char* kTradesBatchEvent = "trades-batch";
inline constexpr const char* kShortLocateUpdateEvent = "short-locate-update";

using EmitResult = Result<void, std::string>;

// "state-update" to the "main" windows.
EmitResult emit_state_update(shell::Emitter& emitter, const TradingStatePayload& payload);
// The same without copying the state into a payload first.
EmitResult emit_state_update(shell::Emitter& emitter, const core::AppState& state);
// "connection-status" to all windows.
EmitResult emit_broker_connection(shell::Emitter& emitter, const BrokerConnectionPayload& payload);
// "l2-connection-status" to all windows.
EmitResult emit_l2_connection_status(shell::Emitter& emitter,
                                     const L2ConnectionStatusPayload& payload);
// "luld-connection-status" to all windows.
EmitResult emit_luld_connection_status(shell::Emitter& emitter, bool connected);
// "depth-update" to the "main" windows.
EmitResult emit_depth_update(shell::Emitter& emitter, const DepthUpdatePayload& payload);
// "trades-batch" to the "main" windows; the caller empties its buffer afterwards.
EmitResult emit_trades_batch(shell::Emitter& emitter,
                             const std::vector<TradeUpdatePayload>& prints);

}  // namespace morvalen::app
