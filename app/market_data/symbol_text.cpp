#include "app/market_data/symbol_text.hpp"

#include <cstdint>

#include "platform/rt/upper_case.hpp"

namespace morvalen::app::market_data {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the well-formed UTF-8 sequence at `at`, with its code point; 0 when ill-formed.
std::size_t decode_at(std::string_view s, std::size_t at, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t n = b0 < 0x80           ? 1
                  : (b0 >> 5) == 0x6  ? 2
                  : (b0 >> 4) == 0xE  ? 3
                  : (b0 >> 3) == 0x1E ? 4
                                      : 0;
  if (n == 0 || at + n > s.size())
    return 0;
  cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[at + k]);
    if ((b & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return n;
}

// Start of the code point that ends just before `end`, or `end` when that is not well formed.
std::size_t start_before(std::string_view s, std::size_t end) {
  std::size_t at = end;
  for (int k = 0; k < 4 && at > 0; ++k) {
    --at;
    if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80)
      return at;
  }
  return end;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    std::uint32_t cp = 0;
    const std::size_t n = decode_at(text, begin, cp);
    if (n == 0 || !is_white_space(cp))
      break;
    begin += n;
  }
  while (end > begin) {
    const std::size_t at = start_before(text, end);
    std::uint32_t cp = 0;
    if (at == end || at < begin || decode_at(text, at, cp) != end - at || !is_white_space(cp))
      break;
    end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string normalize_symbol(std::string_view text) {
  const std::string trimmed = trim_white_space(text);
  if (trimmed.empty())
    return trimmed;
  return rt::to_upper(trimmed);
}

}  // namespace morvalen::app::market_data
