#pragma once
// The seams of the shipped program: the DXtrade and IBKR connects, the QUIC broker tunnel, the
// session's credential store, the market-data connect and the depth-service clients.

#include <memory>

#include "app/backend/backend_state.hpp"

namespace morvalen::app {

BackendSeams live_backend_seams();

// The process's state with the live seams; what the program's set-up step creates.
std::shared_ptr<BackendState> make_live_backend_state(core::Morvalen2Config loaded);

}  // namespace morvalen::app
