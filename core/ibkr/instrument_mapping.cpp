/*
 * Copies TWS contract records into search matches and instruments, field by field. Both mappers
 * name the security type through the same table, so a match and its instrument agree. An empty
 * exchange, empty trading hours or a tick that is not positive leaves its field unset.
 */
#include "core/ibkr/instrument_mapping.hpp"

#include <array>
#include <utility>

#include "core/ibkr/account_fetch.hpp"

namespace morvalen::ibkr {

std::string ibkr_sec_type_name(std::string_view sec_type) {
  // The count must follow the entries: too small does not compile, and too large adds empty pairs
  // that would match an empty code.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kNames{{
      {"STK", "Stock"},
      {"OPT", "Option"},
      {"FUT", "Future"},
      {"IND", "Index"},
      {"FOP", "FuturesOption"},
      {"CASH", "ForexPair"},
      {"BAG", "Spread"},
      {"WAR", "Warrant"},
      {"BOND", "Bond"},
      {"CMDTY", "Commodity"},
      {"NEWS", "News"},
      {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},
      {"CFD", "CFD"},
  }};
  for (const auto& [code, name] : kNames) {
    if (code == sec_type) {
      return std::string(name);
    }
  }
  return "Other(\"" + std::string(sec_type) + "\")";
}

core::DxTradeSuggest ibkr_symbol_match(const tws::ContractDescription& description) {
  const tws::Contract& c = description.contract;
  core::DxTradeSuggest m;
  // The id is a JSON string, not a number: contract id 42 becomes "42".
  m.id = nlohmann::json(std::to_string(c.con_id));
  m.name = c.symbol;
  if (!c.description.empty()) {
    m.description = c.description;
  }
  m.type = ibkr_sec_type_name(c.sec_type);
  if (!c.primary_exchange.empty()) {
    m.exchange = c.primary_exchange;
  }
  return m;
}

core::Instrument ibkr_instrument_from_details(const tws::ContractDetails& details) {
  const tws::Contract& c = details.contract;
  core::Instrument i;
  i.id = std::to_string(c.con_id);
  i.symbol = c.symbol;
  i.description = c.description.empty() ? details.long_name : c.description;
  i.instrument_type = ibkr_sec_type_name(c.sec_type);
  i.currency = c.currency;
  // A zero tick is dropped, so nobody rounds prices to a step of zero.
  if (details.min_tick && *details.min_tick > 0) {
    i.price_increment = details.min_tick;
  }
  i.multiplier = ibkr_parse_number(c.multiplier);
  const auto entries = details.trading_hours_entries();
  if (!entries.empty()) {
    std::string joined;
    for (const auto& e : entries) {
      if (!joined.empty()) {
        joined += "; ";
      }
      joined += e;
    }
    i.trading_hours = std::move(joined);
  }
  return i;
}

}  // namespace morvalen::ibkr
