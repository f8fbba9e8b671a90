#include "app/dispatch/window_events.hpp"

#include "platform/json/json_writer.hpp"
#include "platform/rt/log_target.hpp"

namespace morvalen::app::dispatch {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

shell::CloseDecision hide_and_notify(const std::weak_ptr<shell::AppHandle>& weak, const char* label,
                                     const char* event) {
  if (auto app = weak.lock()) {
    // Neither failure changes the answer: the panel stays alive either way.
    if (app->has_window(label))
      (void)app->hide_window(label);
    (void)app->emit_all(event, "null");
  }
  return shell::CloseDecision::Prevent;
}

}  // namespace

std::string locator_event_line(const shell::WindowEvent& event) {
  return std::visit(Overload{
                        [](const shell::CloseRequested&) -> std::string {
                          return "[diag/locator] WindowEvent::CloseRequested";
                        },
                        [](const shell::Destroyed&) -> std::string {
                          return "[diag/locator] WindowEvent::Destroyed";
                        },
                        [](const shell::Focused& f) -> std::string {
                          return std::string("[diag/locator] WindowEvent::Focused(") +
                                 (f.focused ? "true" : "false") + ")";
                        },
                        [](const shell::ScaleFactorChanged& s) -> std::string {
                          double whole = static_cast<double>(static_cast<long long>(s.scale));
                          std::string text = whole == s.scale
                                                 ? std::to_string(static_cast<long long>(s.scale))
                                                 : json::format_shortest_double(s.scale);
                          return "[diag/locator] WindowEvent::ScaleFactorChanged(" + text + ")";
                        },
                    },
                    event);
}

shell::WindowEventHandler main_window_handler(std::weak_ptr<shell::AppHandle> app) {
  return [app](const shell::WindowEvent& event) {
    if (std::holds_alternative<shell::CloseRequested>(event))
      if (auto a = app.lock())
        a->request_exit(0);
    return shell::CloseDecision::Allow;
  };
}

shell::WindowEventHandler detached_panel_handler(std::weak_ptr<shell::AppHandle> app) {
  return [app](const shell::WindowEvent& event) {
    if (std::holds_alternative<shell::CloseRequested>(event))
      return hide_and_notify(app, kDetachedLabel, kDetachedClosedEvent);
    return shell::CloseDecision::Allow;
  };
}

shell::WindowEventHandler locator_panel_handler(std::weak_ptr<shell::AppHandle> app) {
  return [app](const shell::WindowEvent& event) {
    rt::target_logger("morvalen2::config_cmds")->info(locator_event_line(event));
    if (std::holds_alternative<shell::CloseRequested>(event))
      return hide_and_notify(app, kLocatorLabel, kLocatorClosedEvent);
    return shell::CloseDecision::Allow;
  };
}

}  // namespace morvalen::app::dispatch
