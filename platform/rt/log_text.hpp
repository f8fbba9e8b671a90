#pragma once
// Outside text (a peer's or the page's) made safe to stand in one log line: line feed and
// carriage return as \n and \r, every other C0 control character and DEL as \u00XX, so the
// text can neither forge or hide lines nor send terminal escapes. Everything else is kept.

#include <string>
#include <string_view>

namespace morvalen::rt {

void append_log_text(std::string& out, std::string_view text);

inline std::string log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_log_text(out, text);
  return out;
}

}  // namespace morvalen::rt
