#pragma once
// TWS contract descriptions and contract details as the broker-neutral symbol matches and
// instruments of the search and instrument commands. Pure functions.

#include <string>
#include <string_view>

#include "core/records/instrument.hpp"
#include "core/wire/dxtrade_wire.hpp"
#include "platform/tws/types.hpp"

namespace morvalen::ibkr {

// "STK" -> "Stock", ...; an unknown code X -> Other("X").
std::string ibkr_sec_type_name(std::string_view sec_type);
core::DxTradeSuggest ibkr_symbol_match(const tws::ContractDescription& description);
core::Instrument ibkr_instrument_from_details(const tws::ContractDetails& details);

}  // namespace morvalen::ibkr
