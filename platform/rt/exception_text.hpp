#pragma once
// The text of the exception being handled, for log lines of loops that end on one.

#include <exception>
#include <string>

namespace morvalen::rt {

// Call only inside a catch block. An exception of no standard type gives "unknown exception".
inline std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace morvalen::rt
