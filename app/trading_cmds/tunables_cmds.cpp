// The DXtrade tunables commands: each change takes effect at once and is saved in the settings.

#include <cstdint>
#include <string>

#include "app/backend/backend_state.hpp"
#include "app/trading/log.hpp"
#include "app/trading_cmds/trading_cmds.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "core/settings/sections.hpp"
#include "platform/json/json_writer.hpp"

namespace morvalen::app::trading_cmds {

namespace {

using trading::log;

// Changes the process-wide DXtrade tunables and keeps the settings file in step with them. An
// interval is range-checked first; then set_and_save puts the value into effect, logs it and calls
// persist_dxtrade_tunables. That step takes no value: it reads all six tunables back from dxtrade
// and writes them as one record, so the setter must run before it. The settings lock is held from
// the first copy to the end of the save. Reading the tunables needs neither the lock nor the
// settings.
Result<void> check_interval(const char* name, std::uint64_t secs) {
  // The limit itself and 0 both pass. The message spells the limit out as digits, so it has to
  // change together with the constant.
  if (secs > core::kLargestStorableUnsigned)
    return err(std::string(name) + " must be at most 9223372036854775807 (0 switches it off)");
  return {};
}

// The name is a plain pointer read after the coroutine has started, so it must outlive the task;
// the callers pass string literals.
template <class T>
Task<T> set_and_save(CommandContext ctx, const char* name, T value, void (*setter)(T)) {
  // Must come before the save, which reads the value back from dxtrade; in the other order the
  // file would get the old one.
  setter(value);
  log()->info("[diag/tunables] set {}={}", name, value);
  auto saved = co_await persist_dxtrade_tunables(std::move(ctx));
  // The setter is not undone on failure, and the added text tells the user so. The caller gets an
  // error although the new value is already in use.
  if (!saved)
    co_return err(std::move(saved).error() + "; the new value is in effect until the program ends");
  co_return value;
}

// An interval the file cannot hold stays out of the settings, which keep their own value:
// in the record it would make every later save of every settings command fail.
void copy_interval(const char* name, std::uint64_t now, std::uint64_t& field) {
  // The limit is inclusive: 2^63 - 1 is copied, while 2^63 leaves the field as it was and ends in
  // the warning below.
  if (now <= core::kLargestStorableUnsigned) {
    field = now;
    return;
  }
  log()->warn("[diag/tunables] {}={} is in effect but not saved: the settings hold at most {}",
              name, now, core::kLargestStorableUnsigned);
}

}  // namespace

Task<void> persist_dxtrade_tunables(CommandContext ctx) {
  // The tunables are read after the lock is obtained. When two changes overlap, the one that saves
  // last therefore sees both new values and cannot write back an older one.
  auto settings = co_await ctx.state->settings.lock();
  core::DebugConfig& debug = settings->debug;
  copy_interval("keepalive_secs", dxtrade::keepalive_secs(), debug.dx_keepalive_secs);
  copy_interval("http_refresh_secs", dxtrade::http_refresh_secs(), debug.dx_http_refresh_secs);
  copy_interval("periodic_log_secs", dxtrade::periodic_log_secs(), debug.dx_periodic_log_secs);
  // Flags have no range to check, so they are copied directly.
  debug.dx_wire_log_enabled = dxtrade::wire_log_enabled();
  debug.dx_reuse_http_session = dxtrade::reuse_http_session();
  debug.dx_reuse_tracking_id = dxtrade::reuse_tracking_id();
  // The save runs under the lock. If it fails, the copied values stay in the settings in memory
  // and go out with the next save that succeeds.
  if (auto saved = settings->save(); !saved) {
    log()->warn("[diag/tunables] config save failed: {}", saved.error());
    co_return err("Failed to save config: " + saved.error());
  }
  co_return Result<void>();
}

Task<DxtradeTunables> dxtrade_get_tunables(CommandContext) {
  // The values are placed by position and must follow the field order of DxtradeTunables; swapping
  // two intervals would still compile. They come from six separate reads, so a change made
  // meanwhile can show in part.
  DxtradeTunables t{dxtrade::keepalive_secs(),     dxtrade::http_refresh_secs(),
                    dxtrade::periodic_log_secs(),  dxtrade::wire_log_enabled(),
                    dxtrade::reuse_http_session(), dxtrade::reuse_tracking_id()};
  log()->info(
      "[diag/tunables] get keepalive={} http_refresh={} periodic_log={} wire_log={} "
      "reuse_http={} reuse_tracking={}",
      t.keepalive_secs, t.http_refresh_secs, t.periodic_log_secs, t.wire_log_enabled,
      t.reuse_http_session, t.reuse_tracking_id);
  co_return t;
}

Task<std::uint64_t> dxtrade_set_keepalive_secs(CommandContext ctx, std::uint64_t secs) {
  // Checked before anything changes, so a refused value leaves the tunable, the log and the file
  // as they were.
  if (auto ok = check_interval("keepalive_secs", secs); !ok)
    co_return err(std::move(ok).error());
  co_return co_await set_and_save<std::uint64_t>(std::move(ctx), "keepalive_secs", secs,
                                                 &dxtrade::set_keepalive_secs);
}

Task<std::uint64_t> dxtrade_set_http_refresh_secs(CommandContext ctx, std::uint64_t secs) {
  // The name given here appears in the error text, and the one passed below appears in the log
  // line.
  if (auto ok = check_interval("http_refresh_secs", secs); !ok)
    co_return err(std::move(ok).error());
  co_return co_await set_and_save<std::uint64_t>(std::move(ctx), "http_refresh_secs", secs,
                                                 &dxtrade::set_http_refresh_secs);
}

Task<std::uint64_t> dxtrade_set_periodic_log_secs(CommandContext ctx, std::uint64_t secs) {
  if (auto ok = check_interval("periodic_log_secs", secs); !ok)
    co_return err(std::move(ok).error());
  // The template argument is written out so that the value and the setter's parameter have the
  // same type.
  co_return co_await set_and_save<std::uint64_t>(std::move(ctx), "periodic_log_secs", secs,
                                                 &dxtrade::set_periodic_log_secs);
}

Task<bool> dxtrade_set_wire_log(CommandContext ctx, bool enabled) {
  // Both flag values are valid, so there is no check and the one possible error is a failed save.
  co_return co_await set_and_save<bool>(std::move(ctx), "wire_log_enabled", enabled,
                                        &dxtrade::set_wire_log_enabled);
}

Task<bool> dxtrade_set_reuse_http_session(CommandContext ctx, bool enabled) {
  co_return co_await set_and_save<bool>(std::move(ctx), "reuse_http_session", enabled,
                                        &dxtrade::set_reuse_http_session);
}

Task<bool> dxtrade_set_reuse_tracking_id(CommandContext ctx, bool enabled) {
  co_return co_await set_and_save<bool>(std::move(ctx), "reuse_tracking_id", enabled,
                                        &dxtrade::set_reuse_tracking_id);
}

}  // namespace morvalen::app::trading_cmds
