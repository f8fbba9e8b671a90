#pragma once
// Full Unicode upper-casing of symbols (ß -> SS, é -> É), locale-independent. Invalid UTF-8
// comes back with U+FFFD in place of each bad sequence.

#include <string>
#include <string_view>

namespace morvalen::rt {

std::string to_upper(std::string_view text);

}  // namespace morvalen::rt
