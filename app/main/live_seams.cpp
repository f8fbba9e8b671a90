#include "app/main/live_seams.hpp"

#include <utility>

#include "app/market_data/failed_connect.hpp"
#include "brellix/quic_client/quic_client.hpp"
#include "brellix/ws_client/ws_client.hpp"
#include "core/dxtrade/broker/connect.hpp"
#include "core/ibkr/ibkr_connect.hpp"

namespace morvalen::app {

BackendSeams live_backend_seams(LiveSeamOptions live) {
  BackendSeams seams = default_backend_seams();
  seams.bind_tunnel_listener = tunnel_seam(live.ca_file);
  keyring::Store* store = seams.credentials;
  seams.connect_dxtrade = [store, live](core::Config config) {
    dxtrade::DxTradeConnectOptions options;
    options.credentials = store;
    options.ca_file = live.ca_file;
    if (live.dxtrade_timings)
      options.timings = *live.dxtrade_timings;
    return dxtrade::dxtrade_connect(config.broker, config.account, options);
  };
  seams.connect_ibkr = [](core::Config config) { return ibkr::ibkr_connect(config); };
  // Its one caller replaces a live connection: a failure must also take the ladder down.
  seams.connect_l2_for_symbol = [](const CommandContext& ctx, std::string symbol) {
    return market_data::reconnect_l2_for_symbol(ctx, std::move(symbol));
  };
  seams.start_depth_client =
      [ca_file = live.ca_file](
          bool quic, std::string url, std::string symbol, std::optional<std::string> api_key,
          bool luld, bool is_l1,
          ShutdownReceiver shutdown) -> Result<brellix::DepthClientHandle, std::string> {
    if (quic) {
      brellix::QuicDepthOptions options;
      options.ca_file = ca_file;
      return brellix::start_quic_depth_client(std::move(url), std::move(symbol), std::move(api_key),
                                              luld, is_l1, std::move(shutdown), std::move(options));
    }
    brellix::WsDepthOptions options;
    options.ca_file = ca_file;
    return brellix::start_ws_depth_client(std::move(url), std::move(symbol), std::move(api_key),
                                          luld, is_l1, std::move(shutdown), std::move(options));
  };
  return seams;
}

std::shared_ptr<BackendState> make_live_backend_state(core::Morvalen2Config loaded,
                                                      LiveSeamOptions options) {
  return make_backend_state(std::move(loaded), live_backend_seams(std::move(options)));
}

}  // namespace morvalen::app
