#include "core/ibkr/stderr_line.hpp"

#include <cstdio>
#include <string>

namespace morvalen::ibkr {

void ibkr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  // A failing standard error must not stop the adapter: the result is ignored on purpose.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace morvalen::ibkr
