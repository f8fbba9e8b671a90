#pragma once
// The lookups and sums behind the order commands, over a trading state the caller has locked.
// `upper` is the command's symbol already upper-cased; stored texts are compared as stored.

#include <optional>
#include <string>
#include <string_view>

#include "app/trading_cmds/trading_cmds.hpp"
#include "core/records/position.hpp"
#include "core/state/app_state.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::trading_cmds {

// The id of the first instrument whose symbol equals `upper`; none when that one has no id.
std::optional<std::string> instrument_id_for(const core::AppState& state, std::string_view upper);

// "CLOSING" when the first position of the symbol is long and `side` is "SELL", or short and
// `side` is "BUY"; otherwise none.
std::optional<std::string> closing_effect(const core::AppState& state, std::string_view upper,
                                          std::string_view side);

// The first position whose symbol, or else whose position code, equals `upper`.
const core::Position* find_close_position(const core::AppState& state, std::string_view upper);

// How much of a position of `size` (its absolute quantity, above 0) to close for `fraction`:
// the whole from 1 up, else the fraction rounded up to a whole unit (at least 1), never more
// than the position.
double close_quantity(double size, double fraction);

// Refuses values no broker may be sent: a quantity not finite and above 0, a non-finite price
// or stop price, a LIMIT or STOP_LIMIT order without its price.
Result<void> check_order_values(const PlaceOrderArgs& args);

}  // namespace morvalen::app::trading_cmds
