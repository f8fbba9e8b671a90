#include "app/main/startup_steps.hpp"

#include <sys/utsname.h>

#include <cstdlib>

#include <spdlog/spdlog.h>

#include "app/dispatch/version.hpp"
#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "platform/rt/log_target.hpp"

#include "platform/rt/utf8.hpp"

namespace morvalen::app {

std::optional<std::uint64_t> parse_interval_override(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> interval_override(const char* variable) {
  const char* v = std::getenv(variable);
  if (!v || !rt::is_valid_utf8(v))
    return std::nullopt;
  auto value = parse_interval_override(v);
  // The first change of any tunable copies this value into the settings, whose every save
  // would then fail: a value the file cannot hold is no value here.
  if (value && *value > core::kLargestStorableUnsigned) {
    rt::target_logger("morvalen2")
        ->warn(
            "[diag/env] {}={} ignored: an interval above {} cannot be saved (0 switches it "
            "off)",
            variable, v, core::kLargestStorableUnsigned);
    return std::nullopt;
  }
  return value;
}

std::string diag_env_line(std::string_view arch, const std::optional<std::string>& webview) {
  std::string out =
      "[diag/env] os=linux arch=" + std::string(arch) + " family=unix webview_version=";
  out += webview ? "Some(\"" + *webview + "\")" : "None";
  return out;
}

std::optional<std::filesystem::path> webview_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
    return std::filesystem::path(xdg) / "morvalen2";
  const char* home = std::getenv("HOME");
  if (home && *home && std::filesystem::path(home).is_absolute())
    return std::filesystem::path(home) / ".local" / "share" / "morvalen2";
  return std::nullopt;
}

void apply_debug_settings(const core::DebugConfig& d) {
  core::set_debug_log_file(d.log_file, core::morvalen_debug_env_set());
  dxtrade::set_keepalive_secs(d.dx_keepalive_secs);
  dxtrade::set_http_refresh_secs(d.dx_http_refresh_secs);
  dxtrade::set_periodic_log_secs(d.dx_periodic_log_secs);
  dxtrade::set_wire_log_enabled(d.dx_wire_log_enabled);
  dxtrade::set_reuse_http_session(d.dx_reuse_http_session);
  dxtrade::set_reuse_tracking_id(d.dx_reuse_tracking_id);
  // Stored directly: no confirmation line, and the settings keep their own values.
  if (auto v = interval_override("DXTRADE_KEEPALIVE_SECS"))
    dxtrade::store_keepalive_secs(*v);
  if (auto v = interval_override("DXTRADE_HTTP_REFRESH_SECS"))
    dxtrade::store_http_refresh_secs(*v);
  if (auto v = interval_override("DXTRADE_PERIODIC_LOG_SECS"))
    dxtrade::store_periodic_log_secs(*v);
}

void log_startup_lines(const std::optional<std::string>& webview_version) {
  utsname u{};
  std::string arch = uname(&u) == 0 ? u.machine : "unknown";
  auto log = spdlog::default_logger();
  log->info("Starting morvalen2 v{}", kBuildText);
  log->info(diag_env_line(arch, webview_version));
  log->info("[diag/env] LINUX BUILD — locator-window diagnostics active");
}

}  // namespace morvalen::app
