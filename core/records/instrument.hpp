/*
 * Describes an instrument as a struct of optional members and a table that maps them to JSON keys.
 * Input arrives as a parsed value, a list or raw text and ends in the same struct; output goes the
 * other way as text or as a value. The table decides how strictly each key is read. The enum
 * numbers the table entries, so both must change together.
 */
#pragma once
// Instrument: one instrument as the broker describes it. Read from the elements of an
// INSTRUMENTS body and from the text of the instrument query; written for the trading state.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/records/record.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

// Every member is optional, so a default instrument is one about which nothing is known, and users
// must test a member before using it.
struct Instrument {
  std::optional<std::string> id;  // a number sent here becomes its decimal text
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> instrument_type;
  std::optional<std::string> subtype;
  std::optional<std::string> currency;
  // Held as a 32-bit integer, as are the other two precisions, while increments and sizes are
  // doubles.
  std::optional<int32_t> currency_precision;
  std::optional<int32_t> precision;
  std::optional<double> pips_size;
  std::optional<double> quantity_increment;
  std::optional<int32_t> quantity_precision;
  std::optional<double> price_increment;
  std::optional<double> lot_size;
  std::optional<double> multiplier;
  std::optional<bool> open;
  std::optional<std::string> trading_hours;
  // Further properties; the borrow status is the value of a key containing "EASY_TO_BORROW".
  std::optional<std::map<std::string, std::string>> additional_fields;

  // Equality covers the additional fields too, and a NaN in one of the doubles makes an instrument
  // unequal to itself.
  bool operator==(const Instrument&) const = default;
};

// Follows the table's order, not an order of its own: Id is 0 and AdditionalFields is 16.
enum class InstrumentField : uint8_t {
  Id,
  Symbol,
  Description,
  InstrumentType,
  Subtype,
  Currency,
  CurrencyPrecision,
  Precision,
  PipsSize,
  QuantityIncrement,
  QuantityPrecision,
  PriceIncrement,
  LotSize,
  Multiplier,
  Open,
  TradingHours,
  AdditionalFields,
  // Equals the number of real fields, 17, only while it stays last.
  Ignore,
};

// Expects the JSON key, not the member name: the key type gives InstrumentType.
InstrumentField instrument_field_from_name(std::string_view name);

Result<Instrument, std::string> deserialize_instrument(const nlohmann::json& value);
// Takes the JSON text itself, so the caller need not parse first; malformed text comes back as the
// error.
Result<Instrument, std::string> deserialize_instrument_text(std::string_view json_text);
// Yields either a list of instruments or one error, not a list beside errors.
Result<std::vector<Instrument>, std::string> deserialize_instruments(const nlohmann::json& value);

// Writes into a string owned by the caller; the overload below returns a new one.
void serialize_instrument(const Instrument& instrument, std::string& out);
std::string serialize_instrument(const Instrument& instrument);
nlohmann::json serialize_instrument_value(const Instrument& instrument);
std::string debug_text(const Instrument& instrument);

// Each entry gives a kind, a member pointer, the JSON key and the member's name. The kind must
// suit the member's type.
template <>
struct RecordInfo<Instrument> {
  static constexpr std::string_view name = "Instrument";
  // Only id has the lenient text kind, so an id sent as the number 42 is kept as the text "42".
  // The additional fields form a map from text to text.
  static constexpr auto fields = std::make_tuple(
      field<LenientTextKind, &Instrument::id>("id", "id"),
      field<OptText, &Instrument::symbol>("symbol", "symbol"),
      field<OptText, &Instrument::description>("description", "description"),
      field<OptText, &Instrument::instrument_type>("type", "instrument_type"),
      field<OptText, &Instrument::subtype>("subtype", "subtype"),
      field<OptText, &Instrument::currency>("currency", "currency"),
      field<OptInteger32, &Instrument::currency_precision>("currencyPrecision",
                                                           "currency_precision"),
      field<OptInteger32, &Instrument::precision>("precision", "precision"),
      field<OptNumber, &Instrument::pips_size>("pipsSize", "pips_size"),
      field<OptNumber, &Instrument::quantity_increment>("quantityIncrement", "quantity_increment"),
      field<OptInteger32, &Instrument::quantity_precision>("quantityPrecision",
                                                           "quantity_precision"),
      field<OptNumber, &Instrument::price_increment>("priceIncrement", "price_increment"),
      field<OptNumber, &Instrument::lot_size>("lotSize", "lot_size"),
      field<OptNumber, &Instrument::multiplier>("multiplier", "multiplier"),
      field<OptFlag, &Instrument::open>("open", "open"),
      field<OptText, &Instrument::trading_hours>("tradingHours", "trading_hours"),
      field<OptionalKind<MapKind<TextKind>>, &Instrument::additional_fields>("additionalFields",
                                                                             "additional_fields"));
};

}  // namespace morvalen::core
