#include "core/ibkr/stderr_line.hpp"

#include <cstdio>
#include <string>

#include "platform/rt/log_text.hpp"

namespace morvalen::ibkr {

void ibkr_line(std::string_view text) {
  // The adapter writes no control characters itself: any in the text came from TWS.
  std::string line = rt::log_text(text);
  line += '\n';
  // A failing standard error must not stop the adapter: the result is ignored on purpose.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace morvalen::ibkr
