#pragma once
// The seams of the shipped program: the DXtrade and IBKR connects, the QUIC broker tunnel and
// the session's credential store. The market-data connect stays as the market-data commands
// set it (default: not available).

#include <memory>

#include "app/backend/backend_state.hpp"

namespace morvalen::app {

BackendSeams live_backend_seams();

// The process's state with the live seams; what the program's set-up step creates.
std::shared_ptr<BackendState> make_live_backend_state(core::Morvalen2Config loaded);

}  // namespace morvalen::app
