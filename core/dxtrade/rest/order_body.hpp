#pragma once
// The JSON bodies of the order and close requests, written by the JSON writer with their
// members in the order the server's endpoints are known to take.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen::dxtrade {

struct OrderArgs {
  std::string symbol;
  std::string side;        // "BUY" / "SELL"; anything else is sent as given and buys
  std::string order_type;  // "MARKET", "LIMIT", "STOP_MARKET", "STOP_LIMIT"
  double quantity = 0;     // its sign is ignored
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  std::string time_in_force;
  std::optional<std::string> position_effect;  // none: "OPENING"
  std::optional<std::string> instrument_id;    // decimal text
};

// An optional sign and decimal digits within the signed 64-bit range; anything else is none.
std::optional<std::int64_t> parse_instrument_id(std::string_view text);

// {"accountId":..,"additionalParameters":{"DXBRO_ROUTING":..}?,"legs":[{..}],"limitPrice":..?,
//  "orderSide":..,"orderType":..,"quantity":..,"requestId":..,"stopPrice":..?,"timeInForce":..}
std::string order_body(const OrderArgs& order, const std::string& account_id,
                       const std::optional<std::string>& default_route,
                       const std::string& request_id);

// {"positionKey":{"accountId":..?,"positionCode":..,"symbol":..},"requestId":..}
std::string close_body(const std::optional<std::string>& account_id,
                       const std::string& position_code, const std::string& symbol,
                       const std::string& request_id);

}  // namespace morvalen::dxtrade
