#pragma once
// The two writers of the trading state: the compact text of the "state-update" payload and
// the in-memory value of the get_trading_state result. Both carry the ten page-facing fields
// in declaration order; the buffers, caches and server settings are never written.

#include <string>

#include <nlohmann/json.hpp>

#include "core/state/app_state.hpp"
#include "core/state/order_texts.hpp"
#include "platform/json/json_writer.hpp"

namespace morvalen::core {

// Writes the state's object: {"current_account":...,"short_locate_requests":[...]}.
void write_app_state(json::JsonWriter& w, const AppState& state);
// The same text, the orders' texts taken from `orders` where the orders are unchanged.
void write_app_state(json::JsonWriter& w, const AppState& state, OrderTexts& orders);

// {"state":{...}} as compact text.
std::string serialize_trading_state_payload(const AppState& state);
std::string serialize_trading_state_payload(const AppState& state, OrderTexts& orders);

// The state's object as a JSON value with the same keys and values.
nlohmann::json serialize_app_state(const AppState& state);

}  // namespace morvalen::core
