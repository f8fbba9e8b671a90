#pragma once
// OrderChangeFilter: what the journal still needs of a broker report. An order without a
// version (IBKR's) is kept only when it differs from the form last kept for its account and
// order id; TWS re-reports orders that did not change, and such a repeat is no new row.
// Orders with a version (DXtrade's) and orders without an id always pass.
//
// A kept form waiting to be written holds back its repeats, since it will be written; only a
// committed form is journalled for good. When a waiting form is dropped unwritten, the filter
// falls back to the committed one, so the broker's next report of the dropped form passes.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/records/order.hpp"

namespace morvalen::app::journal {

class OrderChangeFilter {
 public:
  // The orders of the report that the journal has neither written nor waiting in this form,
  // in report order; they become the waiting forms of their ids.
  std::vector<core::Order> changed(const std::string& account_id,
                                   const std::vector<core::Order>& orders);
  // The orders' rows are committed: these are the journalled forms of their ids.
  void committed(const std::string& account_id, const std::vector<core::Order>& orders);
  // The orders were dropped unwritten: a waiting form among them no longer counts.
  void dropped(const std::string& account_id, const std::vector<core::Order>& orders);

 private:
  struct Forms {
    std::optional<core::Order> committed;
    std::optional<core::Order> waiting;  // the latest form kept and not yet committed
  };
  static bool filtered(const core::Order& order) { return !order.version && order.order_id; }

  std::map<std::pair<std::string, std::string>, Forms> forms_;
};

}  // namespace morvalen::app::journal
