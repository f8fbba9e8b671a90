#include "app/main/exit.hpp"

#include <thread>

#include <spdlog/spdlog.h>

namespace morvalen::app {

bool finish_journal(BackendState& state, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<journal::JournalSender> tx;
  // A task may hold the field for a moment; a stuck one must not keep the program alive.
  for (;;) {
    if (auto guard = state.order_log_tx.try_lock()) {
      tx = std::move(**guard);
      **guard = std::nullopt;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      spdlog::warn("order journal: its sender stayed locked; exiting without waiting for it");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!tx || !tx->valid())
    return true;
  journal::send_journal_shutdown(*tx);
  while (!tx->is_closed()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      spdlog::warn("order journal: still writing after {} ms; exiting without it", limit.count());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace morvalen::app
