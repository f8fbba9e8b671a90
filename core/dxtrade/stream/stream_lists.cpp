/*
 * Remembers the latest positions and orders per account, together with the account list and the
 * selected account, in one State behind a mutex. seed fills it from a synchronised AppState; note
 * and forward then apply broker events, and forward also passes them to the attached sender.
 * follow_switch puts account changes into the same channel. The queries return copies, so a result
 * stays valid once the lock is released.
 */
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
  // A lookup through find leaves the map unchanged, where operator[] would add an empty entry for
  // an unknown account. No account is looked up under the empty key.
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
  // Stored after the buffered lists, so for the current account the live lists win over a buffered
  // copy under the same key. Without a current account they go under the empty key, where a query
  // without an account finds them.
  keep_list(state_->positions[current], state.positions);
  keep_list(state_->orders[current], state.orders);
  state_->account_known = true;
  state_->current = state.current_account_id();
  state_->list_known = true;
  state_->accounts = ids_of(state.accounts);
}

namespace {

bool holds(const std::vector<std::string>& ids, const std::string& account) {
  return std::find(ids.begin(), ids.end(), account) != ids.end();
}

}  // namespace

void StreamLists::note(const core::BrokerEvent& event) {
  std::lock_guard lock(state_->mu);
  note_locked(*state_, event);
}

// The caller must hold the lock. It is not taken here because forward already has it, and a
// std::mutex must not be locked twice by one thread.
void StreamLists::note_locked(State& s, const core::BrokerEvent& event) {
  if (const auto* p = std::get_if<core::broker_event::Positions>(&event)) {
    keep_list(s.positions[p->account_id], p->positions);
  } else if (const auto* o = std::get_if<core::broker_event::Orders>(&event)) {
    keep_list(s.orders[o->account_id], o->orders);
  } else if (const auto* a = std::get_if<core::broker_event::Accounts>(&event)) {
    // An event without a current account still makes the selection known, as none. Positions and
    // orders of accounts that left the list stay in the maps.
    s.account_known = true;
    s.current = a->current ? std::optional(a->current->id) : std::nullopt;
    s.list_known = true;
    s.accounts = ids_of(a->accounts);
  } else if (const auto* w = std::get_if<core::broker_event::AccountSwitched>(&event)) {
    // An account the list does not hold changes nothing, as in the trading state.
    if (holds(s.accounts, w->account_id)) {
      s.account_known = true;
      s.current = w->account_id;
    }
  }
}

// Only the sender's address is kept, so the sender must outlive the attachment. Attach one at a
// time, as the destructor clears whichever sender is set.
StreamLists::Attachment StreamLists::attach(const core::BrokerEventSender& sender) const {
  std::lock_guard lock(state_->mu);
  state_->sender = &sender;
  return Attachment(state_);
}

StreamLists::Attachment::~Attachment() {
  // Taking the lock waits for a send in progress, so the sender is no longer used once the
  // destructor is done.
  std::lock_guard lock(state_->mu);
  state_->sender = nullptr;
}

// Noting and sending share one lock, so events enter the channel in the order the lists took them.
// Noting comes first because the send moves the event away. False means no sender or a failed
// send; the lists keep the event even then.
bool StreamLists::forward(core::BrokerEvent event) const {
  std::lock_guard lock(state_->mu);
  note_locked(*state_, event);
  // The channel is unbounded: sending never waits, so it may happen under the lock.
  return state_->sender && state_->sender->try_send(std::move(event)).has_value();
}

bool StreamLists::follow_switch(const std::string& account) const {
  std::lock_guard lock(state_->mu);
  // Until a first account list has come, any account is accepted; after that an unlisted one is
  // refused and nothing changes.
  if (state_->list_known && !holds(state_->accounts, account))
    return false;
  state_->account_known = true;
  state_->current = account;
  // Behind every event read before the answer: the trading state meets the switch after them.
  if (state_->sender)
    (void)state_->sender->try_send(core::BrokerEvent(core::broker_event::AccountSwitched{account}));
  // True means that the selection was stored, even if no sender is attached or the send failed.
  return true;
}

bool StreamLists::holds_account(const std::string& account) const {
  std::lock_guard lock(state_->mu);
  return !state_->list_known || holds(state_->accounts, account);
}

// The outer optional is empty while nothing is known about the selection; an empty inner one means
// it is known that no account is selected.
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
