#include "core/dxtrade/stream/stream_lists.hpp"

namespace morvalen::dxtrade {
namespace {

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
    state_->positions[account] = list;
  for (const auto& [account, list] : state.buffered_orders)
    state_->orders[account] = list;
  const std::string current = state.current_account_id().value_or("");
  state_->positions[current] = state.positions;
  state_->orders[current] = state.orders;
}

void StreamLists::note(const core::BrokerEvent& event) {
  if (const auto* p = std::get_if<core::broker_event::Positions>(&event)) {
    std::lock_guard lock(state_->mu);
    state_->positions[p->account_id] = p->positions;
  } else if (const auto* o = std::get_if<core::broker_event::Orders>(&event)) {
    std::lock_guard lock(state_->mu);
    state_->orders[o->account_id] = o->orders;
  }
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
