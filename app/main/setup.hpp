#pragma once
// setup_app: the set-up step of the application: the one back-end state of the process, made
// from the loaded settings, and the main window's event handler.

#include <memory>
#include <string>

#include "app/backend/backend_state.hpp"
#include "app/main/live_seams.hpp"
#include "platform/shell/app_handle.hpp"

namespace morvalen::app {

// `seams`: what a test front changes in the live seams (the program passes none).
std::shared_ptr<BackendState> setup_app(const std::shared_ptr<shell::AppHandle>& app,
                                        core::Morvalen2Config settings, LiveSeamOptions seams = {});

}  // namespace morvalen::app
