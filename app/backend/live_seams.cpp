#include "app/backend/live_seams.hpp"

#include <utility>

#include "core/dxtrade/broker/connect.hpp"
#include "core/ibkr/ibkr_connect.hpp"

namespace morvalen::app {

BackendSeams live_backend_seams(const std::string& ca_file) {
  BackendSeams seams = default_backend_seams();
  seams.ca_file = ca_file;
  keyring::Store* store = seams.credentials;
  seams.connect_dxtrade = [store, ca_file](core::Config config) {
    dxtrade::DxTradeConnectOptions options;
    options.credentials = store;
    options.ca_file = ca_file;
    return dxtrade::dxtrade_connect(config.broker, config.account, options);
  };
  seams.connect_ibkr = [](core::Config config) { return ibkr::ibkr_connect(config); };
  seams.bind_tunnel_listener = tunnel_seam(ca_file);
  return seams;
}

std::shared_ptr<BackendState> make_live_backend_state(core::Morvalen2Config loaded,
                                                      const std::string& ca_file) {
  return make_backend_state(std::move(loaded), live_backend_seams(ca_file));
}

}  // namespace morvalen::app
