#include "app/journal/change_filter.hpp"

namespace morvalen::app::journal {

std::vector<core::Order> OrderChangeFilter::changed(const std::string& account_id,
                                                    const std::vector<core::Order>& orders) {
  std::vector<core::Order> out;
  for (const core::Order& order : orders) {
    if (!filtered(order)) {
      out.push_back(order);
      continue;
    }
    Forms& forms = forms_[{account_id, *order.order_id}];
    const std::optional<core::Order>& last = forms.waiting ? forms.waiting : forms.committed;
    if (last && *last == order)
      continue;
    forms.waiting = order;
    out.push_back(order);
  }
  return out;
}

void OrderChangeFilter::committed(const std::string& account_id,
                                  const std::vector<core::Order>& orders) {
  for (const core::Order& order : orders) {
    if (!filtered(order))
      continue;
    auto it = forms_.find({account_id, *order.order_id});
    if (it == forms_.end())
      continue;
    it->second.committed = order;
    // A later form still waiting stays the one repeats are compared with.
    if (it->second.waiting == order)
      it->second.waiting.reset();
  }
}

void OrderChangeFilter::dropped(const std::string& account_id,
                                const std::vector<core::Order>& orders) {
  for (const core::Order& order : orders) {
    if (!filtered(order))
      continue;
    auto it = forms_.find({account_id, *order.order_id});
    if (it != forms_.end() && it->second.waiting == order)
      it->second.waiting.reset();
  }
}

}  // namespace morvalen::app::journal
