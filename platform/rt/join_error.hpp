#pragma once
// The texts of a task that did not produce its value: it threw, or it was aborted. They are
// shown to the user as they are ("Task join error: ...").

#include <string>
#include <string_view>

#include "platform/rt/exception_text.hpp"

namespace morvalen::rt {

inline std::string join_error_text(std::string_view what) {
  return "Task join error: " + std::string(what);
}

inline constexpr std::string_view kCancelledText = "task was cancelled";

// The runtime's description inside a join error text, for lines that give their own prefix.
inline std::string_view join_error_cause(std::string_view text) {
  constexpr std::string_view prefix = "Task join error: ";
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// The join error of the exception being handled; call only inside a catch block.
inline std::string join_error_from_current_exception() {
  return join_error_text(current_exception_text());
}

}  // namespace morvalen::rt
