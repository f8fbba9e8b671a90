#include "core/dxtrade/ws/value_text.hpp"

#include <chrono>
#include <cstdio>

#include "core/json/field_readers.hpp"
#include "core/json/json_writer.hpp"
#include "platform/rt/civil_date.hpp"

namespace morvalen::dxtrade {
namespace {

constexpr int64_t kMinYear = -262143;
constexpr int64_t kMaxYear = 262142;

}  // namespace

std::string json_value_text(const nlohmann::json& value) {
  return core::parse_lenient_text(value).value_or(std::string());
}

std::string json_compact_text(const nlohmann::json& value) {
  std::string out;
  core::append_json_value(out, value);
  return out;
}

std::optional<UtcDateTime> utc_datetime_from_epoch(int64_t seconds, uint32_t nanos) {
  if (nanos >= 2'000'000'000u)
    return std::nullopt;
  int64_t days = seconds / 86400;
  int64_t sod = seconds % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  static const int64_t min_day = rt::days_from_civil(kMinYear, 1, 1);
  static const int64_t max_day = rt::days_from_civil(kMaxYear, 12, 31);
  if (days < min_day || days > max_day)
    return std::nullopt;
  UtcDateTime t;
  rt::civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<unsigned>(sod / 3600);
  t.minute = static_cast<unsigned>(sod / 60 % 60);
  t.second = static_cast<unsigned>(sod % 60);
  t.nanosecond = nanos;
  return t;
}

std::string utc_datetime_text(const UtcDateTime& t) {
  // A leap second shows as second 60.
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

std::string epoch_millis_text(int64_t millis) {
  return core::format_utc_timestamp(millis);
}

std::string utc_now_text() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  int64_t seconds = nanos / 1'000'000'000;
  int64_t rest = nanos % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  auto t = utc_datetime_from_epoch(seconds, static_cast<uint32_t>(rest));
  return t ? utc_datetime_text(*t) : std::string();
}

}  // namespace morvalen::dxtrade
