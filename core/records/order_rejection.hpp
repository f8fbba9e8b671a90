#pragma once
// OrderRejection: an order the broker rejected, carried by the order-rejection event.

#include <string>

namespace morvalen::core {

struct OrderRejection {
  std::string order_code;
  std::string symbol;
  std::string reason;

  bool operator==(const OrderRejection&) const = default;
};

std::string debug_text(const OrderRejection& rejection);

}  // namespace morvalen::core
