#include "core/ibkr/stderr_line.hpp"

#include "platform/rt/stderr_line.hpp"

namespace morvalen::ibkr {

void ibkr_line(std::string_view text) {
  // The adapter writes no control characters itself: any in the text came from TWS.
  rt::stderr_line(text);
}

}  // namespace morvalen::ibkr
