#pragma once
// The program's plain standard-error lines (no time stamp, no level), shared by every layer:
// each line goes out in one piece, so lines of different threads never interleave. The text is
// written as it is: outside text in it is the caller's to escape (log_text.hpp). A failing
// standard error loses the line, never the caller.

#include <initializer_list>
#include <string_view>

namespace morvalen::rt {

// `text` and a line feed.
void stderr_line(std::string_view text) noexcept;
// The same for a line of several parts, joined without allocating (for catch handlers, where
// memory may be what ran out).
void stderr_line(std::initializer_list<std::string_view> parts) noexcept;

}  // namespace morvalen::rt
