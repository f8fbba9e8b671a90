#pragma once
// File steps of the settings: read a whole UTF-8 file, replace a file atomically, keep a copy
// of a broken file.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/rt/result.hpp"

namespace morvalen::core::detail {

struct ReadFailure {
  // Unreadable: a regular file that could not be opened or read (no read right, I/O error).
  enum Kind { Missing, NotRegular, Unreadable, NotUtf8 } kind;
  std::string reason;
  std::string bytes;  // what was read, for NotUtf8
};

// The whole regular file as UTF-8 text.
Result<std::string, ReadFailure> read_text_file(const std::filesystem::path& path);

// Replaces `path` with `text` through the folder's one temporary file for it (".<name>.tmp",
// locked while in use; fsync, rename), with mode 0600. A chain of symbolic links to a regular
// file is written through and kept: the temporary goes beside that final file, so the rename is
// atomic on its file system wherever it lies. Any other target that is not a regular file is
// refused. The error names the path, then the system's text.
Result<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                std::string_view text);

// Writes `bytes` as `copy`, replacing an earlier copy: the newest broken file is the one kept.
Result<void, std::string> keep_copy(const std::filesystem::path& copy, std::string_view bytes);

}  // namespace morvalen::core::detail
