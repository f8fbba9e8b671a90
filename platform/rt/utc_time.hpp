#pragma once
// UtcDateTime: a UTC calendar instant split from a time since the epoch, and its text. The JSON
// timestamps and the stream's value texts both go through it.

#include <cstdint>
#include <optional>
#include <string>

namespace morvalen::rt {

// `nanosecond` runs to 1,999,999,999: values from 1,000,000,000 up stand for a leap second.
struct UtcDateTime {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanosecond = 0;
  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

// None when the day lies outside years -262143..262142 or `nanos` is 2,000,000,000 or more.
std::optional<UtcDateTime> utc_datetime_from_epoch(std::int64_t seconds, std::uint32_t nanos);

// "%Y-%m-%dT%H:%M:%SZ", e.g. 2024-03-05T14:07:09Z; years outside 0..9999 carry a sign and at
// least four digits (+10000-01-01T00:00:00Z). A leap second shows as second 60.
std::string utc_datetime_text(const UtcDateTime& t);

}  // namespace morvalen::rt
