// get_hotkeys and the page's diagnostic commands.

#include <chrono>
#include <cstdint>
#include <string>

#include "app/backend/backend_state.hpp"
#include "app/trading/log.hpp"
#include "app/trading_cmds/diag_text.hpp"
#include "app/trading_cmds/trading_cmds.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::app::trading_cmds {

using trading::log;

Task<std::vector<core::HotkeyBinding>> get_hotkeys(CommandContext ctx) {
  std::vector<core::HotkeyBinding> hotkeys;
  {
    // The list is copied in an inner scope, so the settings lock is free again before the answer
    // is returned.
    auto settings = co_await ctx.state->settings.lock();
    hotkeys = settings->hotkeys;
  }
  co_return hotkeys;
}

Task<void> diag_log(CommandContext, std::string msg) {
  // Goes straight to stderr with its own prefix and not through log(), so the page's text appears
  // as "[JS] ...".
  rt::stderr_line({"[JS] ", msg});
  co_return Result<void>();
}

Task<std::string> diag_get_window_label(CommandContext ctx) {
  log()->info("[diag/window] get_window_label -> {}", ctx.window_label);
  co_return ctx.window_label;
}

Task<std::uint64_t> diag_ping_locator(CommandContext ctx, std::uint64_t tick) {
  // The wall clock, not a steady one: the page can only compare the answer with its own time if
  // both count from 1970. The tick is logged, not returned.
  const std::uint64_t backend_ms = millis_since_epoch(std::chrono::system_clock::now());
  log()->info("[diag/ping] from={} tick={} backend_ms={}", ctx.window_label, tick, backend_ms);
  co_return backend_ms;
}

}  // namespace morvalen::app::trading_cmds
