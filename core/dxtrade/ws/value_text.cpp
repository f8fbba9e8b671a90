/*
 * Turns JSON values and instants into text by handing them to the shared reader, writer and
 * calendar functions, with an empty string where there is no text to give.
 */
#include "core/dxtrade/ws/value_text.hpp"

#include <chrono>

#include "core/records/field_readers.hpp"
#include "platform/json/json_writer.hpp"

namespace morvalen::dxtrade {
std::string json_value_text(const nlohmann::json& value) {
  return core::parse_lenient_text(value).value_or(std::string());
}

std::string json_compact_text(const nlohmann::json& value) {
  std::string out;
  json::append_json_value(out, value);
  return out;
}

std::string epoch_millis_text(int64_t millis) {
  return core::format_utc_timestamp(millis);
}

std::string utc_now_text() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  int64_t seconds = nanos / 1'000'000'000;
  int64_t rest = nanos % 1'000'000'000;
  // Division truncates toward zero, so -1 ns gives second 0 and rest -1; this makes it second -1
  // and rest 999999999.
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  auto t = utc_datetime_from_epoch(seconds, static_cast<uint32_t>(rest));
  return t ? utc_datetime_text(*t) : std::string();
}

}  // namespace morvalen::dxtrade
