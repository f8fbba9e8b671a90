// The six commands that run on the event-loop thread inside the dispatch: the build text, the
// two panel windows and the debug-log toggle.

#include <chrono>

#include "app/dispatch/commands.hpp"
#include "app/dispatch/version.hpp"
#include "app/dispatch/window_events.hpp"
#include "core/debug_log/debug_log.hpp"
#include "core/records/record.hpp"
#include "platform/rt/log_target.hpp"

// {"enabled":..,"log_file":..}: the toggle's answer as core's record writer puts it.
namespace morvalen::core {

template <>
struct RecordInfo<ToggleDebugResult> {
  using T = ToggleDebugResult;
  static constexpr std::string_view name = "ToggleDebugResult";
  static constexpr auto fields =
      std::make_tuple(field<FlagKind, &T::enabled>("enabled", "enabled"),
                      field<TextKind, &T::log_file>("log_file", "log_file"));
};

}  // namespace morvalen::core

namespace morvalen::app::dispatch::commands {

namespace {

using Answer = shell::CommandAnswer;

auto panel_log() {
  return rt::target_logger("morvalen2::config_cmds");
}

shell::WindowSpec detached_spec(bool on_top) {
  return {
      kDetachedLabel, "index.html?view=detached", "Positions & Orders", 420, 600, 300, 200, true,
      on_top};
}

shell::WindowSpec locator_spec(bool on_top) {
  return {kLocatorLabel, "index.html?view=locator", "Short Locates", 700, 260, 500, 180, true,
          on_top};
}

// Shows an existing panel again, pinned as asked, with the focus; the first failing step ends it.
Answer reshow(shell::AppHandle& app, const char* label, bool on_top) {
  if (auto r = app.show_window(label); !r)
    return err(r.error());
  if (auto r = app.set_always_on_top(label, on_top); !r)
    return err(r.error());
  if (auto r = app.focus_window(label); !r)
    return err(r.error());
  return json_null();
}

Answer hide_if_present(shell::AppHandle& app, const char* label) {
  if (!app.has_window(label))
    return json_null();
  if (auto r = app.hide_window(label); !r)
    return err(r.error());
  return json_null();
}

const char* flag(bool b) {
  return b ? "true" : "false";
}

}  // namespace

Answer get_version(Call&) {
  return json_string_text(kBuildText);
}

Answer open_detached_panel(Call& call) {
  auto on_top = call.args.boolean("alwaysOnTop");
  if (!on_top)
    return err(on_top.error());
  auto& app = *call.env.app;
  if (app.has_window(kDetachedLabel))
    return reshow(app, kDetachedLabel, *on_top);
  if (auto r = app.build_window(detached_spec(*on_top)); !r)
    return err(r.error());
  app.set_window_event_handler(kDetachedLabel, detached_panel_handler(call.env.app));
  return json_null();
}

Answer close_detached_panel(Call& call) {
  return hide_if_present(*call.env.app, kDetachedLabel);
}

Answer open_locator_panel(Call& call) {
  auto on_top = call.args.boolean("alwaysOnTop");
  if (!on_top)
    return err(on_top.error());
  auto& app = *call.env.app;
  std::size_t count = app.window_count();
  if (app.has_window(kLocatorLabel)) {
    panel_log()->info("[diag/locator] open_locator_panel REUSE windows={} always_on_top={}", count,
                      flag(*on_top));
    return reshow(app, kLocatorLabel, *on_top);
  }
  panel_log()->info("[diag/locator] open_locator_panel BUILD existing_windows={} always_on_top={}",
                    count, flag(*on_top));
  auto started = std::chrono::steady_clock::now();
  if (auto r = app.build_window(locator_spec(*on_top)); !r) {
    panel_log()->warn("[diag/locator] BUILD FAILED: {}", r.error());
    return err(r.error());
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  panel_log()->info("[diag/locator] BUILD OK label={} elapsed_ms={}", kLocatorLabel,
                    elapsed.count());
  app.set_window_event_handler(kLocatorLabel, locator_panel_handler(call.env.app));
  return json_null();
}

Answer close_locator_panel(Call& call) {
  return hide_if_present(*call.env.app, kLocatorLabel);
}

Answer toggle_debug(Call&) {
  return core::record_to_json_text(core::toggle_debug_log());
}

}  // namespace morvalen::app::dispatch::commands
