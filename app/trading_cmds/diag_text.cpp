#include "app/trading_cmds/diag_text.hpp"

namespace morvalen::app::trading_cmds {

std::string page_log_text(std::string_view msg) {
  bool cut = false;
  if (msg.size() > kPageLogLimit) {
    std::size_t end = kPageLogLimit;
    // Back off continuation bytes so the cut never splits a character.
    while (end > 0 && (static_cast<unsigned char>(msg[end]) & 0xC0) == 0x80)
      --end;
    msg = msg.substr(0, end);
    cut = true;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(msg.size() + 16);
  for (char ch : msg) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  if (cut)
    out += "...[cut]";
  return out;
}

std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point now) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace morvalen::app::trading_cmds
