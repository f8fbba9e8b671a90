/*
 * Rewrites TWS order texts in broker-neutral words and assembles an Order from them.
 * ibkr_order_from_tws applies the three text mappings, whose comparisons are exact and
 * case-sensitive. No state is kept between calls.
 */
#include "core/ibkr/order_mapping.hpp"

#include <string>

namespace morvalen::ibkr {

std::string ibkr_map_order_status(std::string_view s) {
  if (s == "ApiPending" || s == "PendingSubmit" || s == "PreSubmitted") {
    return "PENDING";
  }
  if (s == "Submitted") {
    return "WORKING";
  }
  if (s == "Filled") {
    return "FILLED";
  }
  if (s == "Cancelled" || s == "ApiCancelled") {
    return "CANCELLED";
  }
  if (s == "Inactive") {
    return "REJECTED";
  }
  return std::string(s);
}

std::string ibkr_map_order_type(std::string_view t) {
  if (t == "MKT") {
    return "MARKET";
  }
  if (t == "LMT") {
    return "LIMIT";
  }
  if (t == "STP") {
    return "STOP";
  }
  if (t == "STP LMT") {
    return "STOP_LIMIT";
  }
  return std::string(t);
}

std::string ibkr_map_time_in_force(std::string_view tif) {
  if (tif == "GTC" || tif == "IOC" || tif == "GTD") {
    return std::string(tif);
  }
  return "DAY";
}

core::Order ibkr_order_from_tws(const tws::OpenOrder& open,
                                const std::optional<tws::OrderStatus>& status) {
  core::Order o;
  const std::string id = std::to_string(open.order_id);
  o.account = open.order.account;
  o.order_id = id;
  o.order_type = ibkr_map_order_type(open.order.order_type);
  o.instrument = open.contract.symbol;
  // The separate status wins over the one inside the open order: "PreSubmitted" there with a later
  // "Filled" gives FILLED.
  o.status = ibkr_map_order_status(status ? status->status : open.state.status);
  // Any action other than "BUY" becomes SELL, including "SSHORT".
  o.side = open.order.action == "BUY" ? "BUY" : "SELL";
  o.tif = ibkr_map_time_in_force(open.order.tif);
  // Same text as order_id; cancel_order parses it back into the TWS id.
  o.order_chain_id = id;
  o.quantity = open.order.total_quantity;
  o.limit_price = open.order.limit_price;
  if (status) {
    // An average of 0 leaves average_price unset instead of showing a fill at price zero.
    if (status->avg_fill_price && *status->avg_fill_price > 0) {
      o.average_price = status->avg_fill_price;
    }
    o.filled_quantity = status->filled;
    o.remaining_quantity = status->remaining;
  }
  o.time_in_force = o.tif;
  return o;
}

}  // namespace morvalen::ibkr
