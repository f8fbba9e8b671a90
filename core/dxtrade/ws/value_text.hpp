#pragma once
// Texts of JSON values and UTC instants as the stream code logs and stores them.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace morvalen::dxtrade {

// A JSON value as plain text: null empty, a string itself, a number its decimal text
// (integers bare, other numbers in their shortest round-trip form), anything else its compact
// JSON text.
std::string json_value_text(const nlohmann::json& value);

// Compact JSON text of the value (object keys in ascending byte order).
std::string json_compact_text(const nlohmann::json& value);

// A UTC calendar instant. `nanosecond` runs to 1,999,999,999: values from 1,000,000,000 up
// stand for a leap second.
struct UtcDateTime {
  int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  uint32_t nanosecond = 0;
  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

// None when the day lies outside the supported calendar or `nanos` is 2,000,000,000 or more.
std::optional<UtcDateTime> utc_datetime_from_epoch(int64_t seconds, uint32_t nanos);

// "%Y-%m-%dT%H:%M:%SZ", e.g. 2024-03-05T14:07:09Z; years outside 0..9999 carry a sign.
std::string utc_datetime_text(const UtcDateTime& t);

// An instant in epoch milliseconds as that text; empty for a time before 1970 that is not a
// whole second and for one outside the calendar.
std::string epoch_millis_text(int64_t millis);

// The current system time as that text.
std::string utc_now_text();

}  // namespace morvalen::dxtrade
