#pragma once
// The adapter's "[ibkr]" lines: plain standard-error lines without time stamp, each written
// in one piece so lines of different threads never interleave, control characters escaped.

#include <string_view>

namespace morvalen::ibkr {

void ibkr_line(std::string_view text);

}  // namespace morvalen::ibkr
