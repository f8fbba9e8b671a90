#pragma once
// What the three windows do with their events: closing the main window ends the program,
// closing a panel hides it and tells every window.

#include <memory>

#include "platform/shell/app_handle.hpp"

namespace morvalen::app::dispatch {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kDetachedLabel = "detached-panel";
inline constexpr const char* kLocatorLabel = "locator-panel";

inline constexpr const char* kDetachedClosedEvent = "detached-panel-closed";
inline constexpr const char* kLocatorClosedEvent = "locator-panel-closed";

// Each handler keeps a weak reference: the application owns its windows and their handlers.
shell::WindowEventHandler main_window_handler(std::weak_ptr<shell::AppHandle> app);
shell::WindowEventHandler detached_panel_handler(std::weak_ptr<shell::AppHandle> app);
shell::WindowEventHandler locator_panel_handler(std::weak_ptr<shell::AppHandle> app);

// The "[diag/locator]" line of an event; empty for events the locator does not log.
std::string locator_event_line(const shell::WindowEvent& event);

}  // namespace morvalen::app::dispatch
