#pragma once
// Emit helpers: each writes its payload once as JSON and hands it to the emitter, addressed to
// "main" or to all windows. The desktop front delivers both to every window, as the page's
// detached window needs. They return the framework's error; callers may ignore it.

#include <string>
#include <vector>

#include "app/payloads/payloads.hpp"
#include "core/state/order_texts.hpp"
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

// "state-update", addressed to "main".
EmitResult emit_state_update(shell::Emitter& emitter, const TradingStatePayload& payload);
// The same without copying the state into a payload first.
EmitResult emit_state_update(shell::Emitter& emitter, const core::AppState& state);
// The same event, written with the orders' texts of the caller's last one where unchanged.
EmitResult emit_state_update(shell::Emitter& emitter, const core::AppState& state,
                             core::OrderTexts& orders);
// "connection-status" to all windows.
EmitResult emit_broker_connection(shell::Emitter& emitter, const BrokerConnectionPayload& payload);
// "l2-connection-status" to all windows.
EmitResult emit_l2_connection_status(shell::Emitter& emitter,
                                     const L2ConnectionStatusPayload& payload);
// "luld-connection-status" to all windows.
EmitResult emit_luld_connection_status(shell::Emitter& emitter, bool connected);
// "depth-update", addressed to "main".
EmitResult emit_depth_update(shell::Emitter& emitter, const DepthUpdatePayload& payload);
// "trades-batch", addressed to "main"; the caller empties its buffer afterwards.
EmitResult emit_trades_batch(shell::Emitter& emitter,
                             const std::vector<TradeUpdatePayload>& prints);

}  // namespace morvalen::app
