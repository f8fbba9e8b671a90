/*
 * Joins each payload to its event name, its target and its JSON writer, and passes the emitter's
 * result back unchanged. The text is built before the emitter is called, so a failed delivery
 * still costs the serialization. Connection events go through emit_all; state, depth and trade
 * events are addressed to kMainWindow.
 */
#include "app/payloads/emit.hpp"

#include "core/state/app_state_json.hpp"

namespace morvalen::app {

EmitResult emit_state_update(shell::Emitter& emitter, const TradingStatePayload& payload) {
  return emitter.emit_to(kMainWindow, kStateUpdateEvent, serialize_trading_state_payload(payload));
}

EmitResult emit_state_update(shell::Emitter& emitter, const core::AppState& state) {
  return emitter.emit_to(kMainWindow, kStateUpdateEvent,
                         core::serialize_trading_state_payload(state));
}

// The caller keeps orders between calls, since reuse of unchanged texts depends on passing the
// same object again. It is not const because the writer works on it.
EmitResult emit_state_update(shell::Emitter& emitter, const core::AppState& state,
                             core::OrderTexts& orders) {
  return emitter.emit_to(kMainWindow, kStateUpdateEvent,
                         core::serialize_trading_state_payload(state, orders));
}

EmitResult emit_broker_connection(shell::Emitter& emitter, const BrokerConnectionPayload& payload) {
  return emitter.emit_all(kConnectionStatusEvent, serialize_broker_connection(payload));
}

EmitResult emit_l2_connection_status(shell::Emitter& emitter,
                                     const L2ConnectionStatusPayload& payload) {
  return emitter.emit_all(kL2ConnectionStatusEvent, serialize_l2_connection_status(payload));
}

EmitResult emit_luld_connection_status(shell::Emitter& emitter, bool connected) {
  return emitter.emit_all(kLuldConnectionStatusEvent,
                          serialize_luld_connection_status({connected}));
}

EmitResult emit_depth_update(shell::Emitter& emitter, const DepthUpdatePayload& payload) {
  return emitter.emit_to(kMainWindow, kDepthUpdateEvent, serialize_depth_update_payload(payload));
}

// An empty vector is not filtered out: it is sent as "[]", so a caller that wants no event has to
// check first.
EmitResult emit_trades_batch(shell::Emitter& emitter,
                             const std::vector<TradeUpdatePayload>& prints) {
  return emitter.emit_to(kMainWindow, kTradesBatchEvent, serialize_trades_batch(prints));
}

}  // namespace morvalen::app
