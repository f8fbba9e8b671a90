#pragma once
// Small helpers for the stream's debug lines.

#include <cstddef>
#include <string_view>

namespace morvalen::dxtrade {

// The first `max_chars` characters of UTF-8 `text` (a stray byte counts as one character).
inline std::string_view first_chars(std::string_view text, size_t max_chars) {
  size_t i = 0;
  size_t count = 0;
  while (i < text.size() && count < max_chars) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 1;
    size_t k = 1;
    while (k < len && i + k < text.size() &&
           (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80)
      ++k;
    i += k;
    ++count;
  }
  return text.substr(0, i);
}

}  // namespace morvalen::dxtrade
