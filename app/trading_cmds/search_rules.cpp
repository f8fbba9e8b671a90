#include "app/trading_cmds/search_rules.hpp"

#include "platform/rt/upper_case.hpp"

namespace morvalen::app::trading_cmds {

std::optional<std::string> borrow_status_text(
    const std::optional<std::map<std::string, std::string>>& additional_fields) {
  if (!additional_fields)
    return std::nullopt;
  for (const auto& [key, value] : *additional_fields)
    if (key.find("EASY_TO_BORROW") != std::string::npos)
      return std::string(value == "true" ? "ETB" : "HTB");
  return std::nullopt;
}

SymbolRecord record_from_instrument(const core::Instrument& instrument, bool with_borrow) {
  SymbolRecord record{instrument.symbol.value_or(""), instrument.description.value_or(""),
                      std::nullopt};
  if (with_borrow)
    record.borrow_status = borrow_status_text(instrument.additional_fields);
  return record;
}

std::optional<SymbolRecord> cached_record(const std::vector<core::Instrument>& instruments,
                                          std::string_view upper) {
  for (const auto& instrument : instruments)
    if (instrument.symbol && *instrument.symbol == upper)
      return record_from_instrument(instrument, true);
  for (const auto& instrument : instruments)
    if (instrument.symbol && rt::to_upper(*instrument.symbol).starts_with(upper))
      return record_from_instrument(instrument, false);
  return std::nullopt;
}

std::optional<SymbolRecord> record_from_matches(const std::vector<core::DxTradeSuggest>& matches,
                                                std::string_view upper) {
  if (matches.empty())
    return std::nullopt;
  const core::DxTradeSuggest* chosen = &matches.front();
  for (const auto& match : matches)
    if (match.name && *match.name == upper) {
      chosen = &match;
      break;
    }
  return SymbolRecord{chosen->name.value_or(""), chosen->description.value_or(""), std::nullopt};
}

}  // namespace morvalen::app::trading_cmds
