#include "app/main/setup.hpp"

#include "app/dispatch/window_events.hpp"
#include "app/main/live_seams.hpp"

namespace morvalen::app {

std::shared_ptr<BackendState> setup_app(const std::shared_ptr<shell::AppHandle>& app,
                                        core::Morvalen2Config settings, LiveSeamOptions seams) {
  auto state = make_live_backend_state(std::move(settings), std::move(seams));
  // Without a main window nothing is attached; the set-up still succeeds.
  if (app->has_window(dispatch::kMainLabel))
    app->set_window_event_handler(dispatch::kMainLabel, dispatch::main_window_handler(app));
  return state;
}

}  // namespace morvalen::app
