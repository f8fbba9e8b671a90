#pragma once
// The seams of the shipped program: the DXtrade and IBKR connects, the QUIC broker tunnel, the
// session's credential store, the market-data connect and the depth-service clients.

#include <memory>
#include <optional>
#include <string>

#include "app/backend/backend_state.hpp"
#include "core/dxtrade/stream/timings.hpp"

namespace morvalen::app {

// What the test fronts change in the live seams; the program keeps the defaults.
struct LiveSeamOptions {
  // PEM roots that verify every TLS and QUIC peer; empty: the system's roots.
  std::string ca_file;
  // The DXtrade connection's waits; none: the protocol's own.
  std::optional<dxtrade::DxTradeTimings> dxtrade_timings;
};

BackendSeams live_backend_seams(LiveSeamOptions options = {});

// The process's state with the live seams; what the program's set-up step creates.
std::shared_ptr<BackendState> make_live_backend_state(core::Morvalen2Config loaded,
                                                      LiveSeamOptions options = {});

}  // namespace morvalen::app
