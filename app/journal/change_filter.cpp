#include "app/journal/change_filter.hpp"

namespace morvalen::app::journal {

std::vector<core::Order> OrderChangeFilter::changed(const std::string& account_id,
                                                    const std::vector<core::Order>& orders) {
  std::vector<core::Order> out;
  for (const core::Order& order : orders) {
    if (order.version || !order.order_id) {
      out.push_back(order);
      continue;
    }
    auto [it, inserted] = last_.try_emplace({account_id, *order.order_id}, order);
    if (!inserted) {
      if (it->second == order)
        continue;
      it->second = order;
    }
    out.push_back(order);
  }
  return out;
}

}  // namespace morvalen::app::journal
