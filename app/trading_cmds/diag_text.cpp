/*
 * Turns a clock reading into the unsigned millisecond count sent to the page.
 */
#include "app/trading_cmds/diag_text.hpp"

namespace morvalen::app::trading_cmds {

std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point now) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Checked before the cast, where -1 would wrap to 2^64 - 1.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace morvalen::app::trading_cmds
