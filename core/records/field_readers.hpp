#pragma once
// Field readers shared by several records: the NaN-tolerant number of day summaries, the
// lenient text of identifiers that may arrive as numbers, the lenient number of order
// figures, and the UTC timestamp text of integer times.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/rt/result.hpp"

namespace morvalen::core {

// null, "NaN" and "nan" give none; a number its double; another text is read as a decimal
// floating-point literal (or inf / infinity / nan in any case). Fails with "cannot parse float
// from empty string", "invalid float literal", or the invalid-type text for flags and
// containers.
Result<std::optional<double>, std::string> parse_nan_tolerant_number(const nlohmann::json& v);
// The text rule alone (the value was a JSON string).
Result<std::optional<double>, std::string> parse_nan_tolerant_text(std::string_view text);

// null gives none; a text itself; an integer its digits; another number its shortest decimal
// (see append_shortest_double); flags true/false; containers their compact JSON text with
// object keys in ascending byte order. Cannot fail.
std::optional<std::string> parse_lenient_text(const nlohmann::json& v);
// The same over JSON text holding one value; fails only on malformed JSON.
Result<std::optional<std::string>, std::string> parse_lenient_text_json(std::string_view text);

// A number gives its double; null, strings, flags and containers give none. Cannot fail.
std::optional<double> parse_lenient_number(const nlohmann::json& v);

// "%Y-%m-%dT%H:%M:%SZ" of a UTC instant in milliseconds since the epoch; the empty text for
// an instant before 1970 that is not a whole second, or outside the supported calendar.
// Years beyond 0..9999 carry a sign and at least four digits (+10000-01-01T00:00:00Z).
std::string format_utc_timestamp(int64_t millis);

}  // namespace morvalen::core
