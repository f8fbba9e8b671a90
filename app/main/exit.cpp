#include "app/main/exit.hpp"

#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "app/trading/lifecycle.hpp"

namespace morvalen::app {

void end_process(BackendState& state, int code) {
  (void)trading::shutdown_order_journal(state);
  std::fflush(stdout);
  std::fflush(stderr);
  // Flushed, not shut down: workers still running may log until the very end, and the
  // loggers must outlive them.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace morvalen::app
