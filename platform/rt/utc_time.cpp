#include "platform/rt/utc_time.hpp"

#include <cstdio>

#include "platform/rt/civil_date.hpp"

namespace morvalen::rt {
namespace {

constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

}  // namespace

std::optional<UtcDateTime> utc_datetime_from_epoch(std::int64_t seconds, std::uint32_t nanos) {
  if (nanos >= 2'000'000'000u)
    return std::nullopt;
  std::int64_t days = seconds / 86400;
  std::int64_t sod = seconds % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  static constexpr std::int64_t min_day = days_from_civil(kMinYear, 1, 1);
  static constexpr std::int64_t max_day = days_from_civil(kMaxYear, 12, 31);
  if (days < min_day || days > max_day)
    return std::nullopt;
  UtcDateTime t;
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<unsigned>(sod / 3600);
  t.minute = static_cast<unsigned>(sod / 60 % 60);
  t.second = static_cast<unsigned>(sod % 60);
  t.nanosecond = nanos;
  return t;
}

std::string utc_datetime_text(const UtcDateTime& t) {
  const unsigned sec = t.second + (t.nanosecond >= 1'000'000'000u ? 1 : 0);
  char buf[64];
  const long long y = static_cast<long long>(t.year);
  if (y >= 0 && y <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", y, t.month, t.day, t.hour,
                  t.minute, sec);
  } else {
    std::snprintf(buf, sizeof buf, "%c%04lld-%02u-%02uT%02u:%02u:%02uZ", y < 0 ? '-' : '+',
                  y < 0 ? -y : y, t.month, t.day, t.hour, t.minute, sec);
  }
  return buf;
}

}  // namespace morvalen::rt
