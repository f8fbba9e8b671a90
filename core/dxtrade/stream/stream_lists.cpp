#include "core/dxtrade/stream/stream_lists.hpp"

#include <algorithm>

#include "core/dxtrade/stream/kept_list.hpp"

namespace morvalen::dxtrade {
namespace {

std::vector<std::string> ids_of(const std::vector<core::Account>& accounts) {
  std::vector<std::string> out;
  out.reserve(accounts.size());
  for (const auto& a : accounts)
    out.push_back(a.id);
  return out;
}

template <class Item>
std::vector<Item> find(const std::map<std::string, std::vector<Item>>& lists,
                       const std::optional<std::string>& account) {
  auto it = lists.find(account.value_or(""));
  return it == lists.end() ? std::vector<Item>{} : it->second;
}

}  // namespace

void StreamLists::seed(const core::AppState& state) {
  std::lock_guard lock(state_->mu);
  for (const auto& [account, list] : state.buffered_positions)
    keep_list(state_->positions[account], list);
  for (const auto& [account, list] : state.buffered_orders)
    keep_list(state_->orders[account], list);
  const std::string current = state.current_account_id().value_or("");
  keep_list(state_->positions[current], state.positions);
  keep_list(state_->orders[current], state.orders);
  state_->account_known = true;
  state_->current = state.current_account_id();
  state_->accounts = ids_of(state.accounts);
}

void StreamLists::note(const core::BrokerEvent& event) {
  if (const auto* p = std::get_if<core::broker_event::Positions>(&event)) {
    std::lock_guard lock(state_->mu);
    keep_list(state_->positions[p->account_id], p->positions);
  } else if (const auto* o = std::get_if<core::broker_event::Orders>(&event)) {
    std::lock_guard lock(state_->mu);
    keep_list(state_->orders[o->account_id], o->orders);
  } else if (const auto* a = std::get_if<core::broker_event::Accounts>(&event)) {
    std::lock_guard lock(state_->mu);
    state_->account_known = true;
    state_->current = a->current ? std::optional(a->current->id) : std::nullopt;
    state_->accounts = ids_of(a->accounts);
  } else if (const auto* s = std::get_if<core::broker_event::AccountSwitched>(&event)) {
    std::lock_guard lock(state_->mu);
    // An account the list does not hold changes nothing, as in the trading state.
    const auto& ids = state_->accounts;
    if (std::find(ids.begin(), ids.end(), s->account_id) != ids.end()) {
      state_->account_known = true;
      state_->current = s->account_id;
    }
  }
}

void StreamLists::follow_switch(const std::string& account) const {
  std::lock_guard lock(state_->mu);
  state_->account_known = true;
  state_->current = account;
}

std::optional<std::optional<std::string>> StreamLists::current_account() const {
  std::lock_guard lock(state_->mu);
  if (!state_->account_known)
    return std::nullopt;
  return state_->current;
}

std::vector<core::Position> StreamLists::positions(
    const std::optional<std::string>& account) const {
  std::lock_guard lock(state_->mu);
  return find(state_->positions, account);
}

std::vector<core::Order> StreamLists::orders(const std::optional<std::string>& account) const {
  std::lock_guard lock(state_->mu);
  return find(state_->orders, account);
}

}  // namespace morvalen::dxtrade
