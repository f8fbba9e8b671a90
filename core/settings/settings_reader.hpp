#pragma once
// Reads the settings records from TOML text: defaults for missing keys, undeclared keys dropped,
// sections as tables or positional arrays. Pure functions.

#include <string>
#include <string_view>

#include "core/settings/settings.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

// Parses TOML text and reads the record; the error names the offending key or section
// ("struct L2Config", ...) but never quotes a value.
Result<Morvalen2Config, std::string> parse_settings(std::string_view text);
Result<Config, std::string> parse_legacy_settings(std::string_view text);

}  // namespace morvalen::core
