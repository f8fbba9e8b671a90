/*
 * Builds a tws::Order from plain strings and reads an order id from text. A bad side, an unknown
 * type or a missing limit price ends in a config error, an unusable id in an empty optional.
 */
#include "core/ibkr/order_request.hpp"

#include <charconv>
#include <cstdint>

namespace morvalen::ibkr {

Result<tws::Order, core::BrokerError> ibkr_order_request(
    std::string_view side, std::string_view order_type, double quantity,
    std::optional<double> limit_price, std::string_view time_in_force, std::string account) {
  tws::Order o;
  // Any other side would go out as a sell: refuse it rather than guess.
  if (side != "BUY" && side != "SELL") {
    return err(core::BrokerError::config("Unsupported side: " + std::string(side)));
  }
  o.action = std::string(side);
  o.total_quantity = quantity;
  // A limit price passed with a MARKET order is dropped, not refused.
  if (order_type == "MARKET") {
    o.order_type = "MKT";
  } else if (order_type == "LIMIT") {
    if (!limit_price) {
      return err(core::BrokerError::config("Limit price required for LIMIT orders"));
    }
    o.order_type = "LMT";
    o.limit_price = limit_price;
  } else {
    return err(core::BrokerError::config("Unsupported order type: " + std::string(order_type)));
  }
  if (time_in_force == "GTC" || time_in_force == "IOC") {
    o.tif = std::string(time_in_force);
  } else {
    o.tif = "DAY";
  }
  o.account = std::move(account);
  return o;
}

std::optional<int> ibkr_parse_order_id(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars accepts no leading '+'. The digit loop
  // below then refuses a second sign, as in "+-5".
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  for (char ch : digits) {
    if (ch < '0' || ch > '9') {
      return std::nullopt;
    }
  }
  // Parsed in 64 bits so that "-2147483648" works: its magnitude 2147483648 does not fit an int,
  // but the negated value passes the range check. Longer numbers fail in from_chars.
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  if (negative) {
    value = -value;
  }
  if (value < INT32_MIN || value > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

}  // namespace morvalen::ibkr
