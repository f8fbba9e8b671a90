#pragma once
// Where the settings live: ${XDG_CONFIG_HOME:-$HOME/.config}/morvalen2 (a relative
// XDG_CONFIG_HOME is ignored), and the previous generation's file under $APPDATA/morvalen
// or, without APPDATA, ${XDG_CONFIG_HOME:-$HOME/.config}/morvalen. Pure lookups: nothing is
// created or cached.

#include <filesystem>
#include <optional>
#include <string>

#include "core/broker/broker_error.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

// The settings folder (also holds "orders.db"), or nothing without a usable home folder.
std::optional<std::filesystem::path> config_dir();
// config_dir() / "config.toml".
std::optional<std::filesystem::path> config_file_path();
// The previous generation's "config.toml"; fails (a config error) when no base folder can be
// found.
Result<std::filesystem::path, BrokerError> legacy_config_path();

}  // namespace morvalen::core
