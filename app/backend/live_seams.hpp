#pragma once
// The seams of the shipped program: the DXtrade and IBKR connects, the QUIC broker tunnel, the
// session's credential store, the market-data connect and the depth-service clients.

#include <memory>
#include <string>

#include "app/backend/backend_state.hpp"

namespace morvalen::app {

// `ca_file`: PEM roots that every TLS peer (DXtrade's HTTPS and stream, the tunnel) is
// verified against instead of the system's. Empty in the desktop program; the test front
// passes its test CA.
BackendSeams live_backend_seams(const std::string& ca_file = {});

// The process's state with the live seams; what the program's set-up step creates.
std::shared_ptr<BackendState> make_live_backend_state(core::Morvalen2Config loaded,
                                                      const std::string& ca_file = {});

}  // namespace morvalen::app
