#pragma once
// AppHandle: the running application as commands and window handlers see it: its windows by
// label, the events to the page (as an Emitter) and the exit. Window operations run on the
// thread of the front's event loop; emitting and request_exit are safe from any thread.

#include <string>
#include <string_view>

#include "platform/rt/result.hpp"
#include "platform/shell/emitter.hpp"
#include "platform/shell/window.hpp"

namespace morvalen::shell {

class AppHandle : public Emitter {
 public:
  // Whether a window with this label exists (shown or hidden).
  virtual bool has_window(std::string_view label) const = 0;
  // Builds and shows a new window; fails when the label is taken or the front cannot build it.
  virtual Result<void, std::string> build_window(const WindowSpec& spec) = 0;
  virtual Result<void, std::string> show_window(std::string_view label) = 0;
  virtual Result<void, std::string> hide_window(std::string_view label) = 0;
  virtual Result<void, std::string> set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual Result<void, std::string> focus_window(std::string_view label) = 0;
  // Replaces the window's event handler; no-op for an unknown label.
  virtual void set_window_event_handler(std::string_view label, WindowEventHandler handler) = 0;
  // Asks the event loop to end the process with `code`.
  virtual void request_exit(int code) = 0;
};

// The error text of a window operation on a label that has no window.
std::string window_not_found(std::string_view label);

}  // namespace morvalen::shell
