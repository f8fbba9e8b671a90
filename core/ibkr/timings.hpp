#pragma once
// IbkrTimings: the adapter's waits, at their production values; tests shorten them.

#include <chrono>

namespace morvalen::ibkr {

struct IbkrTimings {
  // The position poll sleeps this many ticks between polls, checking the shutdown flag at each.
  std::chrono::milliseconds poll_tick{1000};
  int poll_ticks = 10;
  // The order stream's sleep when no update is waiting.
  std::chrono::milliseconds order_idle{100};
  // How long a cancel waits for TWS to confirm it.
  std::chrono::milliseconds cancel_confirm{10000};
  // Longest wait for each answer of a fetch (positions, open orders, account summary).
  std::chrono::milliseconds fetch_answer{30000};
};

}  // namespace morvalen::ibkr
