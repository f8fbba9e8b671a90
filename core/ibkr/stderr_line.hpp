#pragma once
// The adapter's "[ibkr]" lines: plain standard-error lines (rt::stderr_line, which escapes
// the control characters TWS text may carry).

#include <string_view>

namespace morvalen::ibkr {

void ibkr_line(std::string_view text);

}  // namespace morvalen::ibkr
