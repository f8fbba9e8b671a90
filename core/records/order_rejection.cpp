/*
 * Builds the debug text of a rejected order by hand, passing each of its texts through
 * debug_quoted for quoting.
 */
#include "core/records/order_rejection.hpp"

#include "core/records/record.hpp"

namespace morvalen::core {

std::string debug_text(const OrderRejection& rejection) {
  std::string out = "OrderRejection { order_code: ";
  debug_quoted(out, rejection.order_code);
  out += ", symbol: ";
  debug_quoted(out, rejection.symbol);
  out += ", reason: ";
  debug_quoted(out, rejection.reason);
  out += " }";
  return out;
}

}  // namespace morvalen::core
