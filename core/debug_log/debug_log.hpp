#pragma once
// The process-wide debug log: timestamped diagnostic lines to standard error and, once a file
// is set, appended to that file. Also owns the reducer's "[state]" switch.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen::core {

// What a debug line keeps of its message (escaped bytes); the wire log keeps more.
inline constexpr std::size_t kDebugLineLimit = 4096;

// Writes "[<local time>] <message>\n" to standard error and to the debug-log file, if one is
// set. The message is escaped and bounded first (platform/rt/log_text.hpp): control
// characters never reach the line, and what lies beyond `limit` bytes is cut with a note.
// Never fails; a line that cannot be written is lost silently.
void write_debug_line(std::string_view message);
void write_debug_line(std::string_view message, std::size_t limit);

// Writes the line only while the debug log is switched on.
void debug_log_if_enabled(std::string_view message);

// Makes `path` the debug-log file (creating its folders) and sets the switch to `enabled`.
void set_debug_log_file(const std::filesystem::path& path, bool enabled);

// The current debug-log file; absent when none was set.
std::optional<std::filesystem::path> debug_log_state();

// The run-time switch of debug_log_if_enabled.
bool debug_log_enabled();
void set_debug_log_enabled(bool enabled);
// Flips the switch in one atomic step; returns the value it had before.
bool flip_debug_log_enabled();

// What the toggle command answers: the switch after the flip and the file path (empty text
// when none is set).
struct ToggleDebugResult {
  bool enabled = false;
  std::string log_file;
};
// Flips the switch, writes "[debug] Debug logging ENABLED by user" / "... DISABLED by user"
// unconditionally and reports the new state.
ToggleDebugResult toggle_debug_log();

// True when MORVALEN_DEBUG exists in the environment with a valid UTF-8 value (empty included).
bool morvalen_debug_env_set();

// Computes the "[state]" switch from the environment; the accessor runs it once.
bool init_state_debug_flag();
// Whether the reducer prints its "[state]" lines: computed on the first call only.
bool state_debug_enabled();

// The line as written, without the trailing line feed; exposed for tests.
std::string format_debug_line(std::string_view message, std::size_t limit = kDebugLineLimit);

}  // namespace morvalen::core
