#pragma once
// A pass over settings text before the TOML library reads it. The library in use (toml++ 3.3)
// can stop the program on a few malformed inputs (a control character or a misplaced letter
// where a key should start, a non-ASCII letter outside a string); these are all malformed TOML,
// so they are turned into a parse failure here first.

#include <optional>
#include <string>
#include <string_view>

namespace morvalen::core::detail {

// The reason the text is not TOML, or nothing when it may be handed to the library. Expects
// valid UTF-8.
std::optional<std::string> screen_toml(std::string_view text);

// The same document in ASCII for the library: every non-ASCII character of a string as its
// escape (a literal string holding one becomes a basic string), of a comment as '?'. The
// library's Unicode tables are then never consulted. Expects text that passed the screen.
std::string ascii_toml(std::string_view text);

}  // namespace morvalen::core::detail
