#pragma once
// The checks and the TWS order of place_order, and the order id of cancel_order, apart from
// any connection. Pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "core/broker/broker_error.hpp"
#include "platform/rt/result.hpp"
#include "platform/tws/types.hpp"

namespace morvalen::ibkr {

// A MARKET or LIMIT order with side "BUY" or "SELL"; the time in force is GTC or IOC when
// named exactly, DAY otherwise. Anything else fails with the text the user sees.
Result<tws::Order, core::BrokerError> ibkr_order_request(
    std::string_view side, std::string_view order_type, double quantity,
    std::optional<double> limit_price, std::string_view time_in_force, std::string account);

// A signed 32-bit decimal number: an optional sign, then digits only.
std::optional<int> ibkr_parse_order_id(std::string_view text);

}  // namespace morvalen::ibkr
