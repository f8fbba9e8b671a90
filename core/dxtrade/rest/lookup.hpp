#pragma once
// Instrument look-ups: the symbol search of the suggestion service (stocks and funds) and the
// full instrument record of one symbol.

#include <string_view>
#include <vector>

#include "core/broker/broker.hpp"
#include "core/dxtrade/rest/rest_context.hpp"

namespace morvalen::dxtrade {

core::BrokerResult<std::vector<core::DxTradeSuggest>> dxtrade_search_symbol(
    const DxTradeRestContext& c, std::string_view query);
core::BrokerResult<core::Instrument> dxtrade_instrument_info(const DxTradeRestContext& c,
                                                             std::string_view symbol);

}  // namespace morvalen::dxtrade
