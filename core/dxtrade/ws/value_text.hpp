#pragma once
// Texts of JSON values and UTC instants as the stream code logs and stores them.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/rt/utc_time.hpp"

namespace morvalen::dxtrade {

// A JSON value as plain text: null empty, a string itself, a number its decimal text
// (integers bare, other numbers in their shortest round-trip form), anything else its compact
// JSON text.
std::string json_value_text(const nlohmann::json& value);

// Compact JSON text of the value (object keys in ascending byte order).
std::string json_compact_text(const nlohmann::json& value);

// A UTC calendar instant, split from epoch seconds, and its text (platform/rt/utc_time.hpp).
using rt::utc_datetime_from_epoch;
using rt::utc_datetime_text;
using rt::UtcDateTime;

// An instant in epoch milliseconds as that text; empty for a time before 1970 that is not a
// whole second and for one outside the calendar.
std::string epoch_millis_text(int64_t millis);

// The current system time as that text.
std::string utc_now_text();

}  // namespace morvalen::dxtrade
