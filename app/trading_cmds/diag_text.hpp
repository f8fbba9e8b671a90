#pragma once
// Pure helpers of the diagnostic commands.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvalen::app::trading_cmds {

// Longest page text a "[JS]" line carries, in bytes.
inline constexpr std::size_t kPageLogLimit = 4096;

// Page text made safe for one log line: cut at kPageLogLimit bytes (on a UTF-8 boundary, with
// "...[cut]" after it), control characters escaped as in every log line (rt::log_text), so a
// page cannot forge further lines.
std::string page_log_text(std::string_view msg);

// Whole milliseconds since 1970-01-01 UTC; 0 for an earlier time.
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point now);

}  // namespace morvalen::app::trading_cmds
