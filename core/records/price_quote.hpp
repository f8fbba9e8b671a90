/*
 * Pairs a plain quote record with the table that drives its JSON and debug output. The symbol is
 * the one member that cannot be empty-optional; absent prices are written as null.
 */
#pragma once
// PriceQuote: the latest price data of one symbol, as the trading state keeps it per symbol.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/records/record.hpp"

namespace morvalen::core {

struct PriceQuote {
  // Being plain text, it refuses null on reading, but a missing key is accepted and leaves it an
  // empty string.
  std::string symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::optional<int64_t> timestamp;
  std::optional<int64_t> volume;

  bool operator==(const PriceQuote&) const = default;
};

void serialize_price_quote(const PriceQuote& quote, std::string& out);
std::string serialize_price_quote(const PriceQuote& quote);
nlohmann::json serialize_price_quote_value(const PriceQuote& quote);
std::string debug_text(const PriceQuote& quote);

template <>
struct RecordInfo<PriceQuote> {
  static constexpr std::string_view name = "PriceQuote";
  // Text output follows this order, symbol first and volume last.
  static constexpr auto fields =
      std::make_tuple(field<TextKind, &PriceQuote::symbol>("symbol", "symbol"),
                      field<OptNumber, &PriceQuote::bid>("bid", "bid"),
                      field<OptNumber, &PriceQuote::ask>("ask", "ask"),
                      field<OptNumber, &PriceQuote::last>("last", "last"),
                      field<OptInteger, &PriceQuote::timestamp>("timestamp", "timestamp"),
                      field<OptInteger, &PriceQuote::volume>("volume", "volume"));
};

}  // namespace morvalen::core
