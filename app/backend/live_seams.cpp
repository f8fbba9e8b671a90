#include "app/backend/live_seams.hpp"

#include <utility>

#include "brellix/tunnel/tunnel.hpp"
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
  seams.bind_tunnel_listener =
      [](std::string url, std::string api_key, std::string service,
         ShutdownReceiver shutdown) -> boost::asio::awaitable<Result<TunnelEndpoint, std::string>> {
    brellix::TunnelOptions options;
    auto bind =
        brellix::bind_tunnel_listener(std::move(url), std::move(api_key), std::move(service),
                                      std::move(shutdown), std::move(options));
    auto bound = co_await std::move(bind);
    if (!bound)
      co_return err(std::move(bound).error());
    co_return TunnelEndpoint{bound->address().to_string(), bound->port()};
  };
  return seams;
}

std::shared_ptr<BackendState> make_live_backend_state(core::Morvalen2Config loaded) {
  return make_backend_state(std::move(loaded), live_backend_seams());
}

}  // namespace morvalen::app
