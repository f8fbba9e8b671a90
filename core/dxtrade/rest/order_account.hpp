#pragma once
// The account an order or a close goes out for: the selected account, and only while the
// stream's current account, which the page shows, is the same one.

#include <optional>
#include <string>

#include "core/broker/broker.hpp"
#include "core/dxtrade/rest/rest_context.hpp"

namespace morvalen::dxtrade {

// The selected account (none: no account selected). Fails, naming both accounts, while the
// stream names another current account (or none); nothing is checked until the stream has
// named one.
core::BrokerResult<std::optional<std::string>> order_account(const DxTradeRestContext& c);

}  // namespace morvalen::dxtrade
