#pragma once
// The per-keyword readers behind parse_dxtrade_message.

#include <string>
#include <string_view>

#include "core/dxtrade/ws/envelope.hpp"
#include "core/dxtrade/ws/message.hpp"

namespace morvalen::dxtrade::detail {

// Writes `head` + `error` to the debug log (when on) and gives the envelope back as Unknown.
DxTradeMessage body_failure(std::string_view head, std::string_view error, WsEnvelope& envelope);
DxTradeMessage unknown(WsEnvelope& envelope);

// Writes `head` + the compact text of `body` while the debug log is on.
void log_raw_body(std::string_view head, const nlohmann::json& body);

DxTradeMessage parse_short_locate_destinations(WsEnvelope& envelope);
DxTradeMessage parse_short_locate_orders(WsEnvelope& envelope);
DxTradeMessage parse_short_locate_update(WsEnvelope& envelope);
DxTradeMessage parse_instruments(WsEnvelope& envelope);
DxTradeMessage parse_default_routes(WsEnvelope& envelope);
DxTradeMessage parse_user_settings(WsEnvelope& envelope);
DxTradeMessage parse_ladder(WsEnvelope& envelope);
DxTradeMessage parse_time_and_sale(WsEnvelope& envelope);
DxTradeMessage parse_order_rejections(WsEnvelope& envelope);

}  // namespace morvalen::dxtrade::detail
