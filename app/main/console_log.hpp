#pragma once
// The console log: INFO and above on standard output, one line per record with the UTC time
// (six fractional digits), the level right-aligned in five characters, the target and the
// message. Colour codes unless NO_COLOR holds a non-empty text.

#include <string>

namespace morvalen::app {

// Whether the console log colours its levels, by NO_COLOR.
bool console_colour_wanted();

// Installs the default logger (target "morvalen2"); other targets share its sink.
void install_console_log(bool colour);

// The level label as the console writes it ("INFO", " WARN", "ERROR"), exposed for tests.
std::string console_level_label(int spdlog_level);

}  // namespace morvalen::app
