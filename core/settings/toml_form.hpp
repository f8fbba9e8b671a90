#pragma once
// The TOML form of the settings records: reading (defaults per key, undeclared keys dropped,
// sections as tables or positional arrays) and writing in the fixed layout. Pure functions.

#include <string>
#include <string_view>

#include "core/settings/settings.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

// Parses TOML text and reads the record; the error names the offending key or section
// ("struct L2Config", ...) but never quotes a value.
Result<Morvalen2Config, std::string> parse_settings(std::string_view text);
Result<Config, std::string> parse_legacy_settings(std::string_view text);

// The document as the settings file holds it; fails only for a value TOML cannot hold.
Result<std::string, std::string> write_settings(const Morvalen2Config& config);
Result<std::string, std::string> write_legacy_settings(const Config& config);

}  // namespace morvalen::core
