#include "platform/rt/log_text.hpp"

#include "platform/rt/utf8.hpp"

namespace morvalen::rt {

namespace detail {

std::size_t escape_log_char(std::string_view s, std::size_t i, std::size_t& length,
                            char (&escaped)[6]) noexcept {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const auto u = static_cast<unsigned char>(s[i]);
  auto code = [&](unsigned char value) -> std::size_t {
    escaped[0] = '\\';
    escaped[1] = 'u';
    escaped[2] = '0';
    escaped[3] = '0';
    escaped[4] = kHexDigits[value >> 4];
    escaped[5] = kHexDigits[value & 0xF];
    return 6;
  };
  if (u >= 0x20 && u < 0x7f) {
    length = 1;
    return 0;
  }
  if (u < 0x80) {
    length = 1;
    if (u == '\n' || u == '\r') {
      escaped[0] = '\\';
      escaped[1] = u == '\n' ? 'n' : 'r';
      return 2;
    }
    return code(u);
  }
  length = utf8_sequence_length(s, i);
  if (length == 0) {
    length = 1;
    escaped[0] = '\\';
    escaped[1] = 'x';
    escaped[2] = kHexDigits[u >> 4];
    escaped[3] = kHexDigits[u & 0xF];
    return 4;
  }
  // U+0080 to U+009F: the C1 controls, among them CSI, which some terminals obey.
  if (u == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)
    return code(static_cast<unsigned char>(s[i + 1]));
  return 0;
}

}  // namespace detail

void append_log_text(std::string& out, std::string_view text, std::size_t limit) {
  LogTextCutter cutter(limit);
  auto put = [&out](std::string_view piece) { out.append(piece); };
  cutter.write(text, put);
  cutter.finish(put);
}

bool log_text_is_plain(std::string_view text, std::size_t limit) noexcept {
  if (text.size() > limit)
    return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f)
      return false;
  }
  return true;
}

}  // namespace morvalen::rt
