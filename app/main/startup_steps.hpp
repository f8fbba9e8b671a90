#pragma once
// The pure steps of start-up: the environment overrides of the DXtrade intervals, the
// "[diag/env]" line and the web-view data folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/sections.hpp"

namespace morvalen::app {

// An optional "+", then one or more digits, nothing else, at most 2^64 - 1.
std::optional<std::uint64_t> parse_interval_override(std::string_view text);

// Reads one override variable: none when absent, not valid UTF-8 or not a number, and none,
// with a warning, when the settings could not store the number.
std::optional<std::uint64_t> interval_override(const char* variable);

// "[diag/env] os=linux arch={} family=unix webview_version=Some(\"2.50.6\")" or "None".
std::string diag_env_line(std::string_view arch, const std::optional<std::string>& webview);

// ${XDG_DATA_HOME:-$HOME/.local/share}/morvalen2; a relative XDG_DATA_HOME is ignored. None
// without a usable home folder.
std::optional<std::filesystem::path> webview_data_dir();

// The debug-log file and switch (on when MORVALEN_DEBUG is set), the six DXtrade tunables of
// the settings, then the three interval overrides of the environment.
void apply_debug_settings(const core::DebugConfig& debug);

// The three INFO lines that open every start.
void log_startup_lines(const std::optional<std::string>& webview_version);

}  // namespace morvalen::app
