#pragma once
// dxtrade_message_to_events: one typed stream message into the broker events it stands for.

#include <vector>

#include "core/broker_event/broker_event.hpp"
#include "core/dxtrade/ws/message.hpp"

namespace morvalen::dxtrade {

// Consumes the message; payloads are moved, not copied. An Unknown message gives no event and
// one debug line.
std::vector<core::BrokerEvent> dxtrade_message_to_events(DxTradeMessage message);

// The wire account as a broker-neutral account; the id becomes text (null gives "").
core::Account account_from_dxtrade(core::DxTradeAccount account);

}  // namespace morvalen::dxtrade
