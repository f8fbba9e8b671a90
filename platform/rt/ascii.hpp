#pragma once
// ASCII helpers for protocol text (header names, keywords, URL parts): no locale is consulted,
// so a byte above 0x7F is never a letter or a digit whatever the process locale says.

#include <algorithm>
#include <string>
#include <string_view>

namespace morvalen::rt {

constexpr bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool ascii_alpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool ascii_alnum(char c) {
  return ascii_digit(c) || ascii_alpha(c);
}

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal without regard to ASCII letter case.
constexpr bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

}  // namespace morvalen::rt
