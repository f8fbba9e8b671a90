#pragma once
// Pure helpers of the diagnostic commands.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvalen::app::trading_cmds {

// Whole milliseconds since 1970-01-01 UTC; 0 for an earlier time.
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point now);

}  // namespace morvalen::app::trading_cmds
