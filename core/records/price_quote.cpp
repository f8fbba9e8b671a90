/*
 * Exposes the record engine's writers for PriceQuote: appended text, a new text, a JSON value, and
 * debug text, with the field table deciding the content.
 */
#include "core/records/price_quote.hpp"

namespace morvalen::core {

void serialize_price_quote(const PriceQuote& quote, std::string& out) {
  write_record(out, quote);
}
std::string serialize_price_quote(const PriceQuote& quote) {
  return record_to_json_text(quote);
}
nlohmann::json serialize_price_quote_value(const PriceQuote& quote) {
  return record_to_json_value(quote);
}
std::string debug_text(const PriceQuote& quote) {
  return record_debug_text(quote);
}

}  // namespace morvalen::core
