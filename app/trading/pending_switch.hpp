#pragma once
// How a stream event meets an account switch the stream has not yet delivered in its own
// order: an event read before the switch was answered must not take the trading state back to
// the account it left.

#include <optional>

#include "app/backend/backend_state.hpp"
#include "core/broker_event/broker_event.hpp"
#include "core/state/app_state.hpp"

namespace morvalen::app::trading {

// Under the trading state's lock, before the stream's `event` is applied to `state`. An
// AccountSwitched or Accounts naming the pending account delivers the switch (pending ends);
// until then, while the state shows that account, an Accounts event keeps it current and an
// AccountSwitched to another account is dropped. False: the event must not be applied.
bool settle_pending_switch(std::optional<PendingSwitch>& pending, const core::AppState& state,
                           core::BrokerEvent& event);

}  // namespace morvalen::app::trading
