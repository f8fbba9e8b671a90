#pragma once
// parse_dxtrade_message: one stream envelope into one typed message. Never fails: a type it
// does not handle or a body it cannot read gives msg::Unknown (with a debug line for the
// latter).

#include "core/dxtrade/ws/envelope.hpp"
#include "core/dxtrade/ws/message.hpp"

namespace morvalen::dxtrade {

DxTradeMessage parse_dxtrade_message(WsEnvelope envelope);

}  // namespace morvalen::dxtrade
