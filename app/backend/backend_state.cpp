/*
 * Builds the process's shared state and makes sure its function seams can be called. The
 * constructor moves in the loaded settings and the caller's seams, then fills each empty function
 * or missing credential store from default_backend_seams(). Four of the five default functions
 * only return an error naming what is absent, while the tunnel default, made by tunnel_seam(),
 * really binds a listener. make_backend_state() puts the result in the shared_ptr that commands
 * and workers hold.
 */
#include "app/backend/backend_state.hpp"

#include <utility>

#include "brellix/tunnel/tunnel.hpp"
#include "platform/keyring/secret_service_store.hpp"

namespace morvalen::app {

namespace {

Result<core::BrokerConnectResult, core::BrokerError> not_available(const char* kind) {
  return err(
      core::BrokerError::config(std::string(kind) + " connect is not available in this build"));
}

}  // namespace

BackendSeams::BindTunnelFn tunnel_seam(std::string ca_file) {
  // The path lives in the closure, not in the coroutine frame, so the seam must outlive the start
  // of the awaitable it returns; the arguments are taken by value and live in the frame.
  return [ca_file = std::move(ca_file)](std::string url, std::string api_key, std::string service,
                                        ShutdownReceiver shutdown)
             -> boost::asio::awaitable<Result<TunnelEndpoint, std::string>> {
    // Built apart from the co_await: g++ 12 destroys the defaulted options twice inside it.
    brellix::TunnelOptions options;
    // Copied, not moved: one seam can be called for several tunnels.
    options.ca_file = ca_file;
    auto bind =
        brellix::bind_tunnel_listener(std::move(url), std::move(api_key), std::move(service),
                                      std::move(shutdown), std::move(options));
    auto bound = co_await std::move(bind);
    if (!bound)
      co_return err(std::move(bound).error());
    co_return TunnelEndpoint{bound->address().to_string(), bound->port()};
  };
}

BackendSeams default_backend_seams() {
  BackendSeams seams;
  seams.credentials = &keyring::system_store();
  seams.connect_dxtrade = [](core::Config) { return not_available("DXtrade"); };
  seams.connect_ibkr = [](core::Config) { return not_available("IBKR"); };
  seams.bind_tunnel_listener = tunnel_seam({});
  seams.connect_l2_for_symbol =
      [](const CommandContext&, std::string) -> boost::asio::awaitable<Result<void, std::string>> {
    co_return err("Market data is not available in this build");
  };
  seams.start_depth_client =
      [](bool, std::string, std::string, std::optional<std::string>, bool, bool,
         ShutdownReceiver) -> Result<brellix::DepthClientHandle, std::string> {
    return err("The depth-service client is not available in this build");
  };
  return seams;
}

// Members initialise in declaration order, so l2_depth reads `loaded` before settings moves it
// away; declaring settings first would read a moved-from config.
BackendState::BackendState(core::Morvalen2Config loaded, BackendSeams s)
    : pressure_metrics(brellix::new_book_metrics()),
      l2_depth(loaded.l2.depth),
      order_book(brellix::new_order_book(std::string())),
      settings(std::move(loaded)),
      seams(std::move(s)) {
  // Each seam is tested by itself, so a caller may set just some. market_data_clock is not filled,
  // as null already selects the steady clock.
  BackendSeams fallback = default_backend_seams();
  if (!seams.credentials)
    seams.credentials = fallback.credentials;
  if (!seams.connect_dxtrade)
    seams.connect_dxtrade = std::move(fallback.connect_dxtrade);
  if (!seams.connect_ibkr)
    seams.connect_ibkr = std::move(fallback.connect_ibkr);
  if (!seams.bind_tunnel_listener)
    seams.bind_tunnel_listener = std::move(fallback.bind_tunnel_listener);
  if (!seams.connect_l2_for_symbol)
    seams.connect_l2_for_symbol = std::move(fallback.connect_l2_for_symbol);
  if (!seams.start_depth_client)
    seams.start_depth_client = std::move(fallback.start_depth_client);
}

std::shared_ptr<BackendState> make_backend_state(core::Morvalen2Config loaded, BackendSeams seams) {
  return std::make_shared<BackendState>(std::move(loaded), std::move(seams));
}

}  // namespace morvalen::app
