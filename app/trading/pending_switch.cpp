#include "app/trading/pending_switch.hpp"

#include <variant>

namespace morvalen::app::trading {

namespace ev = core::broker_event;

bool settle_pending_switch(std::optional<PendingSwitch>& pending, const core::AppState& state,
                           core::BrokerEvent& event) {
  if (!pending)
    return true;
  const std::string& to = pending->account;
  // Before the switch shows, the state is the old account's and the stream's word stands.
  const bool shown = state.current_account_id() == to;
  if (auto* s = std::get_if<ev::AccountSwitched>(&event)) {
    if (s->account_id == to) {
      pending.reset();
      return true;
    }
    return !shown;
  }
  if (auto* a = std::get_if<ev::Accounts>(&event)) {
    if (a->current && a->current->id == to) {
      pending.reset();
      return true;
    }
    if (!shown)
      return true;
    for (const auto& account : a->accounts) {
      if (account.id == to) {
        a->current = account;
        return true;
      }
    }
    // The list no longer holds the account: nothing is left to keep it for.
    pending.reset();
  }
  return true;
}

}  // namespace morvalen::app::trading
