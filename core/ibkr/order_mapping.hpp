#pragma once
// TWS orders as broker-neutral Order records: the status, type and time-in-force tables and
// the mapping of one open order with its latest status. Pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "core/records/order.hpp"
#include "platform/tws/types.hpp"

namespace morvalen::ibkr {

// "Submitted" -> "WORKING" and so on; texts outside the table pass unchanged.
std::string ibkr_map_order_status(std::string_view tws_status);
// "MKT" -> "MARKET", "LMT" -> "LIMIT", "STP" -> "STOP", "STP LMT" -> "STOP_LIMIT", else as is.
std::string ibkr_map_order_type(std::string_view tws_type);
// GTC, IOC and GTD keep their letters; every other value reads as DAY.
std::string ibkr_map_time_in_force(std::string_view tws_tif);

// One Order from a TWS open order and, when known, the latest status of the same order.
core::Order ibkr_order_from_tws(const tws::OpenOrder& open,
                                const std::optional<tws::OrderStatus>& status);

}  // namespace morvalen::ibkr
