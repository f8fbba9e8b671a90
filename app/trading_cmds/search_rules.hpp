#pragma once
// The pure parts of the symbol search: borrow status, the cached lookup and the choice among
// the broker's matches. `upper` is the query already upper-cased.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/trading_cmds/trading_cmds.hpp"
#include "core/records/instrument.hpp"
#include "core/wire/dxtrade_wire.hpp"

namespace morvalen::app::trading_cmds {

// "ETB" when the first key holding "EASY_TO_BORROW" has the value "true", "HTB" for any other
// value; none without such a key.
std::optional<std::string> borrow_status_text(
    const std::optional<std::map<std::string, std::string>>& additional_fields);

// The record of an instrument, with its borrow status when `with_borrow`.
SymbolRecord record_from_instrument(const core::Instrument& instrument, bool with_borrow);

// The cached instrument whose symbol equals `upper`, else the first whose upper-cased symbol
// starts with it. A prefix find carries no borrow status: it may belong to another symbol.
std::optional<SymbolRecord> cached_record(const std::vector<core::Instrument>& instruments,
                                          std::string_view upper);

// The match named exactly `upper`, else the first one; none for an empty list.
std::optional<SymbolRecord> record_from_matches(const std::vector<core::DxTradeSuggest>& matches,
                                                std::string_view upper);

}  // namespace morvalen::app::trading_cmds
