/*
 * Turns a type and a JSON text into a parser test's input or its expected output, under one rule
 * for an empty text so that the two compare equal.
 */
#pragma once
// Building envelopes and messages for the stream parser tests.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/dxtrade/ws/parse_message.hpp"

namespace morvalen::dxtrade::testing {

// An empty body_json gives a null body, the same value as the text "null"; malformed text throws
// from nlohmann::json::parse.
inline WsEnvelope envelope(std::string type, std::string_view body_json,
                           nlohmann::json account = nullptr) {
  return WsEnvelope{std::move(type), std::move(account),
                    body_json.empty() ? nlohmann::json() : nlohmann::json::parse(body_json)};
}

inline DxTradeMessage parse(std::string type, std::string_view body_json,
                            nlohmann::json account = nullptr) {
  return parse_dxtrade_message(envelope(std::move(type), body_json, std::move(account)));
}

inline DxTradeMessage unknown(std::string type, std::string_view body_json) {
  return msg::Unknown{std::move(type),
                      body_json.empty() ? nlohmann::json() : nlohmann::json::parse(body_json)};
}

}  // namespace morvalen::dxtrade::testing
