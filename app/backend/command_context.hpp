#pragma once
// CommandContext: what every page command receives: the process's one back-end state, the
// emitter that reaches the page's windows, and the label of the window that called.
// Workers started by a command keep a copy; the state and the emitter live as long as the
// last copy.

#include <memory>
#include <string>

#include "platform/shell/emitter.hpp"

namespace morvalen::app {

struct BackendState;

struct CommandContext {
  std::shared_ptr<BackendState> state;
  std::shared_ptr<shell::Emitter> emitter;
  std::string window_label;  // "main" for the main window
};

}  // namespace morvalen::app
