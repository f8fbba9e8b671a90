#include "app/backend/live_seams.hpp"

#include <utility>

#include "core/dxtrade/broker/connect.hpp"
#include "core/ibkr/ibkr_connect.hpp"

namespace morvalen::app {

BackendSeams live_backend_seams() {
  BackendSeams seams = default_backend_seams();
  keyring::Store* store = seams.credentials;
  seams.connect_dxtrade = [store](core::Config config) {
    dxtrade::DxTradeConnectOptions options;
    options.credentials = store;
    return dxtrade::dxtrade_connect(config.broker, config.account, options);
  };
  seams.connect_ibkr = [](core::Config config) { return ibkr::ibkr_connect(config); };
  return seams;
}

std::shared_ptr<BackendState> make_live_backend_state(core::Morvalen2Config loaded) {
  return make_backend_state(std::move(loaded), live_backend_seams());
}

}  // namespace morvalen::app
