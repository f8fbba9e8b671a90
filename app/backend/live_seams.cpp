/*
 * Starts from the default seams, replaces the two broker connects and the tunnel with working
 * ones, and builds the process's state from the result.
 */
#include "app/backend/live_seams.hpp"

#include <utility>

#include "core/dxtrade/broker/connect.hpp"
#include "core/ibkr/ibkr_connect.hpp"

namespace morvalen::app {

BackendSeams live_backend_seams(LiveSeamOptions live) {
  BackendSeams seams = default_backend_seams();
  seams.ca_file = live.ca_file;
  seams.bind_tunnel_listener = tunnel_seam(live.ca_file);
  keyring::Store* store = seams.credentials;
  // Runs later on the blocking pool, so it captures the options by value. The store pointer is
  // fixed here: changing seams.credentials afterwards does not reach this connect.
  seams.connect_dxtrade = [store, live](core::Config config) {
    dxtrade::DxTradeConnectOptions options;
    options.credentials = store;
    options.ca_file = live.ca_file;
    if (live.dxtrade_timings)
      options.timings = *live.dxtrade_timings;
    return dxtrade::dxtrade_connect(config.broker, config.account, options);
  };
  seams.connect_ibkr = [](core::Config config) { return ibkr::ibkr_connect(config); };
  return seams;
}

std::shared_ptr<BackendState> make_live_backend_state(core::Morvalen2Config loaded,
                                                      LiveSeamOptions options) {
  return make_backend_state(std::move(loaded), live_backend_seams(std::move(options)));
}

}  // namespace morvalen::app
