/*
 * Reads the open-order answer into an OrderTable and returns one account's share once the end
 * marker has arrived. Orders and statuses sit in separate maps, since a status can arrive before
 * its order, and are joined by id on reading. The table has no lock, so threads sharing one must
 * synchronize themselves.
 */
#include "core/ibkr/open_orders.hpp"

#include <algorithm>
#include <variant>

#include "core/ibkr/order_mapping.hpp"
#include "core/ibkr/stderr_line.hpp"

namespace morvalen::ibkr {

std::optional<int> OrderTable::add(const tws::Message& message) {
  if (const auto* o = std::get_if<tws::OpenOrder>(&message)) {
    // The flag in second is true just for a new id, which keeps ids_ free of duplicates. After
    // orders 5, 3 and 5 again, ids_ is still 5, 3, and order 5 holds the newer data.
    if (open_.insert_or_assign(o->order_id, *o).second) {
      ids_.push_back(o->order_id);
    }
    return o->order_id;
  }
  if (const auto* s = std::get_if<tws::OrderStatus>(&message)) {
    status_.insert_or_assign(s->order_id, *s);
    return s->order_id;
  }
  return std::nullopt;
}

void OrderTable::add_entry(TwsOrderEntry entry) {
  const int id = entry.open.order_id;
  // An entry without a status leaves an earlier stored status for that id in place.
  if (entry.status) {
    status_.insert_or_assign(id, std::move(*entry.status));
  }
  if (open_.insert_or_assign(id, std::move(entry.open)).second) {
    ids_.push_back(id);
  }
}

bool OrderTable::has_open_order(int order_id) const {
  return open_.count(order_id) > 0;
}

std::optional<std::string> OrderTable::account_of(int order_id) const {
  auto it = open_.find(order_id);
  if (it == open_.end()) {
    return std::nullopt;
  }
  return it->second.order.account;
}

std::vector<TwsOrderEntry> OrderTable::entries(std::string_view account) const {
  std::vector<TwsOrderEntry> out;
  for (int id : ids_) {
    // at() cannot throw here: an id enters ids_ right after its order enters open_, and nothing is
    // erased.
    const auto& open = open_.at(id);
    if (open.order.account != account) {
      continue;
    }
    std::optional<tws::OrderStatus> status;
    if (auto it = status_.find(id); it != status_.end()) {
      status = it->second;
    }
    out.push_back(TwsOrderEntry{open, std::move(status)});
  }
  return out;
}

std::vector<core::Order> OrderTable::orders(std::string_view account) const {
  std::vector<core::Order> out;
  for (const auto& e : entries(account)) {
    out.push_back(ibkr_order_from_tws(e.open, e.status));
  }
  return out;
}

Result<std::vector<TwsOrderEntry>, std::string> ibkr_fetch_open_order_entries(
    tws::Client& client, std::string_view account, std::chrono::milliseconds timeout) {
  auto fail = [](std::string why) -> Result<std::vector<TwsOrderEntry>, std::string> {
    ibkr_line("[ibkr] failed to fetch open orders: " + why);
    return err(std::move(why));
  };
  auto sub = client.all_open_orders();
  if (!sub) {
    return fail(sub.error().display());
  }
  OrderTable table;
  for (;;) {
    // The timeout bounds each wait, not the whole fetch, so a long answer that keeps arriving may
    // take longer in total.
    auto r = sub->next_for(timeout);
    if (r.state == tws::ReadState::Empty) {
      // Orders read so far are discarded, so a partial list is not mistaken for the full one.
      return fail("no end of the open-order answer from TWS in time");
    }
    if (r.state == tws::ReadState::Ended) {
      return fail("the open-order answer ended before its end marker");
    }
    if (std::holds_alternative<tws::OpenOrderEnd>(*r.item)) {
      break;
    }
    table.add(*r.item);
  }
  sub->release();
  return table.entries(account);
}

Result<std::vector<core::Order>, std::string> ibkr_fetch_open_orders(
    tws::Client& client, std::string_view account, std::chrono::milliseconds timeout) {
  auto entries = ibkr_fetch_open_order_entries(client, account, timeout);
  // The reason was already logged by the entries fetch, so it is just passed on.
  if (!entries) {
    return err(std::move(entries).error());
  }
  std::vector<core::Order> out;
  out.reserve(entries->size());
  for (const auto& e : *entries) {
    out.push_back(ibkr_order_from_tws(e.open, e.status));
  }
  return out;
}

}  // namespace morvalen::ibkr
