#pragma once
// The program's plain standard-error lines (no time stamp, no level), shared by every layer:
// each line goes out whole under one lock, so lines of different threads never interleave.
// The text is escaped and bounded here (log_text.hpp) before the line feed is added, so outside
// text in it needs nothing from the caller. Nothing is allocated, so catch handlers may use it
// when memory is what ran out. A failing standard error loses the line, never the caller.

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "platform/rt/log_text.hpp"

namespace morvalen::rt {

// `text` and a line feed.
void stderr_line(std::string_view text) noexcept;
// The same for a line of several parts, joined (and bounded) as one text.
void stderr_line(std::initializer_list<std::string_view> parts) noexcept;
// With a bound of the caller's: the debug log, whose lines it has already bounded itself.
void stderr_line_within(std::string_view text, std::size_t limit) noexcept;

}  // namespace morvalen::rt
