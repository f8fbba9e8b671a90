#pragma once
// OrderChangeFilter: what the journal still needs of a broker report. An order without a
// version (IBKR's) is kept only when it differs from the form last kept for its account and
// order id; TWS re-reports orders that did not change, and such a repeat is no new row.
// Orders with a version (DXtrade's) and orders without an id always pass.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/records/order.hpp"

namespace morvalen::app::journal {

class OrderChangeFilter {
 public:
  // The orders of the report that the journal has not seen in this form, in report order;
  // remembers them as the last form of their ids.
  std::vector<core::Order> changed(const std::string& account_id,
                                   const std::vector<core::Order>& orders);

 private:
  std::map<std::pair<std::string, std::string>, core::Order> last_;
};

}  // namespace morvalen::app::journal
