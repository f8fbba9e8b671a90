#pragma once
// Splitting an Atmosphere frame into its '|'-separated parts, keeping a JSON value whose
// strings hold '|' in one part.

#include <string_view>
#include <vector>

namespace morvalen::dxtrade {

// The parts of `frame` in order, empty ones included. A part that opens (after blanks) with
// '{' or '[' runs at least to the end of that JSON value: a '|' inside one of its strings does
// not end it. A '|' outside a string ends a part as usual; when the value never closes, the
// part ends at the first '|' after its start.
std::vector<std::string_view> split_frame_parts(std::string_view frame);

}  // namespace morvalen::dxtrade
