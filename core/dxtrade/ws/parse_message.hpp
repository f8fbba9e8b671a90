#pragma once
// parse_dxtrade_message: one stream envelope into one typed message. Never fails: a type it
// does not handle or a body it cannot read gives msg::Unknown (with a debug line for the
// latter).

#include <optional>

#include "core/dxtrade/ws/envelope.hpp"
#include "core/dxtrade/ws/message.hpp"
#include "core/dxtrade/ws/orders_memo.hpp"

namespace morvalen::dxtrade {

DxTradeMessage parse_dxtrade_message(WsEnvelope envelope);

// An ORDERS message read straight from its body text, without building the body: given only
// when that is exactly what parse_dxtrade_message gives for the built envelope (no repeated
// key, every field readable, debug log off); none otherwise.
std::optional<DxTradeMessage> parse_orders_text(const RawWsEnvelope& raw);
// The same, orders unchanged since the memo's last list copied from it.
std::optional<DxTradeMessage> parse_orders_text(const RawWsEnvelope& raw, OrdersMemo& memo);

}  // namespace morvalen::dxtrade
