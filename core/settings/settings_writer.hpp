#pragma once
// Writes the settings records as the TOML document the settings file holds, in its fixed key
// order and layout. Pure functions.

#include <string>

#include "core/settings/settings.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

// Fails only for a value TOML cannot hold.
Result<std::string, std::string> write_settings(const Morvalen2Config& config);
Result<std::string, std::string> write_legacy_settings(const Config& config);

}  // namespace morvalen::core
