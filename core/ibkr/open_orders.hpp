#pragma once
// The all-open-orders fetch and the table both it and the order stream keep: TWS open orders
// by id in first-seen order, each with the latest status TWS reported for that id.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/order.hpp"
#include "platform/rt/result.hpp"
#include "platform/tws/client.hpp"

namespace morvalen::ibkr {

struct TwsOrderEntry {
  tws::OpenOrder open;
  std::optional<tws::OrderStatus> status;
};

class OrderTable {
 public:
  // Stores an open order (replacing the one of its id) or a status (replacing the earlier
  // status of its id, whether or not the open order has arrived). Other answers change
  // nothing. Returns the order id the answer was about.
  std::optional<int> add(const tws::Message& message);
  void add_entry(TwsOrderEntry entry);
  bool has_open_order(int order_id) const;
  // The entries of one account, in first-seen order.
  std::vector<TwsOrderEntry> entries(std::string_view account) const;
  // The same, as broker-neutral orders.
  std::vector<core::Order> orders(std::string_view account) const;
  // The account of a stored open order, if any.
  std::optional<std::string> account_of(int order_id) const;

 private:
  std::vector<int> ids_;  // open orders, first-seen order
  std::map<int, tws::OpenOrder> open_;
  std::map<int, tws::OrderStatus> status_;
};

// Every open order of the account (of all clients), each with its latest status. Fails (the
// reason also on standard error) when the request is refused or the answer ends or stalls
// before its end marker.
Result<std::vector<TwsOrderEntry>, std::string> ibkr_fetch_open_order_entries(
    tws::Client& client, std::string_view account, std::chrono::milliseconds timeout);
Result<std::vector<core::Order>, std::string> ibkr_fetch_open_orders(
    tws::Client& client, std::string_view account, std::chrono::milliseconds timeout);

}  // namespace morvalen::ibkr
