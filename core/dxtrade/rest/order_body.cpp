/*
 * Builds the order and close request bodies as JSON text and turns an instrument id from text into
 * a number for the order's single leg. The writer appends straight to a local string, so the order
 * of the calls is the order of the members. An absent optional value leaves its member out instead
 * of writing null, except the position effect, which has a default.
 */
#include "core/dxtrade/rest/order_body.hpp"

#include <charconv>
#include <cmath>

#include "platform/json/json_writer.hpp"

namespace morvalen::dxtrade {

// The form is checked first, then from_chars judges the range: "+42" gives 42 and "-7" gives -7,
// while "-", "+-5" and "9223372036854775808" give none.
std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
  std::string_view number = text;  // what from_chars reads: a '-' stays, a '+' goes
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    if (digits.front() == '+')
      number.remove_prefix(1);
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size())
    return std::nullopt;
  return value;
}

std::string order_body(const OrderArgs& o, const std::string& account_id,
                       const std::optional<std::string>& default_route,
                       const std::string& request_id) {
  const bool limit_type = o.order_type == "LIMIT" || o.order_type == "STOP_LIMIT";
  const bool stop_type = o.order_type == "STOP_MARKET" || o.order_type == "STOP_LIMIT";
  const double magnitude = std::fabs(o.quantity);
  // The side alone sets the sign: SELL with 5 or -5 gives -5, BUY with -5 gives 5.
  const double signed_quantity = o.side == "SELL" ? -magnitude : magnitude;

  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("accountId");
  w.string(account_id);
  if (default_route) {
    w.key("additionalParameters");
    w.begin_object();
    w.key("DXBRO_ROUTING");
    w.string(*default_route);
    w.end_object();
  }
  w.key("legs");
  w.begin_array();
  w.begin_object();
  if (o.instrument_id) {
    // An id that does not parse is left out, and the leg then names its instrument by symbol
    // alone.
    if (auto id = parse_instrument_id(*o.instrument_id)) {
      w.key("instrumentId");
      w.integer(*id);
    }
  }
  w.key("positionEffect");
  w.string(o.position_effect ? *o.position_effect : "OPENING");
  w.key("ratioQuantity");
  w.integer(1);
  w.key("symbol");
  w.string(o.symbol);
  w.end_object();
  w.end_array();
  // A limit price set on a MARKET or STOP_MARKET order is not sent.
  if (limit_type && o.limit_price) {
    w.key("limitPrice");
    w.number(*o.limit_price);
  }
  w.key("orderSide");
  w.string(o.side);
  w.key("orderType");
  w.string(o.order_type);
  w.key("quantity");
  // A whole, non-zero quantity goes as an integer; everything else as a float.
  if (o.quantity != 0 && std::trunc(signed_quantity) == signed_quantity &&
      std::fabs(signed_quantity) < 9.2e18) {
    // The bound lies just below 2^63, about 9.22e18, so the cast cannot overflow; NaN and
    // infinities take the other branch.
    w.integer(static_cast<std::int64_t>(signed_quantity));
  } else {
    w.number(signed_quantity);
  }
  w.key("requestId");
  w.string(request_id);
  if (stop_type && o.stop_price) {
    w.key("stopPrice");
    w.number(*o.stop_price);
  }
  w.key("timeInForce");
  w.string(o.time_in_force);
  w.end_object();
  return out;
}

std::string close_body(const std::optional<std::string>& account_id,
                       const std::string& position_code, const std::string& symbol,
                       const std::string& request_id) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("positionKey");
  w.begin_object();
  if (account_id) {
    w.key("accountId");
    w.string(*account_id);
  }
  w.key("positionCode");
  w.string(position_code);
  w.key("symbol");
  w.string(symbol);
  w.end_object();
  w.key("requestId");
  w.string(request_id);
  w.end_object();
  return out;
}

}  // namespace morvalen::dxtrade
