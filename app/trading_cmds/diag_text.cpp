#include "app/trading_cmds/diag_text.hpp"

#include "platform/rt/log_text.hpp"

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
  std::string out = rt::log_text(msg);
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
