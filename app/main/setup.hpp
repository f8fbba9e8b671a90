#pragma once
// setup_app: the set-up step of the application: the one back-end state of the process, made
// from the loaded settings, and the main window's event handler. `ca_file` replaces the system's
// roots for every TLS peer; only the test front passes one.

#include <memory>
#include <string>

#include "app/backend/backend_state.hpp"
#include "platform/shell/app_handle.hpp"

namespace morvalen::app {

std::shared_ptr<BackendState> setup_app(const std::shared_ptr<shell::AppHandle>& app,
                                        core::Morvalen2Config settings,
                                        const std::string& ca_file = {});

}  // namespace morvalen::app
