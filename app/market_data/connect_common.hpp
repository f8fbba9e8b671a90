#pragma once
// Steps shared by the level-1 and level-2 connects: the per-symbol reset after the teardown,
// the source settings, a new shutdown signal, the check that a depth-service URL names a real
// host, the url form written to log lines, the tunnel and TWS feed of quic-tunnel mode, and
// the streams a source's handle passes on.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "app/backend/backend_state.hpp"
#include "app/market_data/connection_start.hpp"
#include "brellix/ibkr/direct_feed.hpp"
#include "brellix/items/client_handle.hpp"
#include "brellix/quic_client/depth_tool_config.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::market_data {

// The l2 keys a connect reads, copied under one lock of the settings, and the API key.
struct SourceSettings {
  std::string market_data_source;
  std::string protocol;
  std::string remote;
  std::string quic_url;
  std::string tunnel_quic_url;
  std::string tunnel_ibkr_host;
  bool luld_enabled = false;
  std::optional<std::string> api_key;  // absent when the store holds none or cannot be read
};

inline constexpr const char* kBrokerSource = "broker";
inline constexpr const char* kQuicTunnelProtocol = "quic-tunnel";
inline constexpr const char* kQuicProtocol = "quic";

// The credential store is read on the blocking pool with no lock held.
boost::asio::awaitable<SourceSettings> read_source_settings(BackendState& state);

// After the teardown: no forced emission, a new empty book and fresh metrics, the symbol
// stored, and with it (under the symbol's lock, which the streamer holds while it adds a
// print) the volume and VWAP figures zeroed, so no print of the previous symbol counts.
boost::asio::awaitable<void> reset_for_symbol(BackendState& state, const std::string& symbol);

// A new shutdown signal (false) whose sender replaces l2_shutdown; returns a receiver.
boost::asio::awaitable<ShutdownReceiver> new_shutdown_signal(BackendState& state);

// The host of a URL (scheme://[user@]host[:port][/...]), lower-cased, without brackets or a
// final dot; empty when there is none.
std::string url_host(std::string_view url);

// Fails when the URL still names the placeholder host of the defaults: the error says which
// l2 setting to set.
Result<void> check_service_url(std::string_view url, std::string_view setting);

// The URL as log lines show it: api_key parameters and the key itself masked.
std::string loggable_url(std::string_view url, const std::optional<std::string>& api_key);

// The checks of quic-tunnel mode (an API key, the TWS host, a real tunnel URL), then the
// tunnel's loopback listener for the TWS service, logged as "<level>: tunnel started on ...".
boost::asio::awaitable<Result<TunnelEndpoint>> start_ibkr_tunnel(BackendState& state,
                                                                 const SourceSettings& s,
                                                                 const ShutdownReceiver& shutdown,
                                                                 std::string_view level);

// The TWS feed of `symbol` through a started tunnel (`config` with the listener's address
// filled in), its client kept in ibkr_depth_client. Fails with "<failure>: <the connect's error>".
boost::asio::awaitable<Result<brellix::IbkrDirectClient>> run_tunnel_feed(
    BackendState& state, const std::string& symbol, brellix::DepthToolConfig config,
    const TunnelEndpoint& listener, const ShutdownReceiver& shutdown, bool level1,
    std::string_view failure);

// A depth-service client over QUIC or a WebSocket, as s.protocol says, once its URL passed
// check_service_url; logged as "<level>: connecting via ...". Returns at once.
Result<brellix::DepthClientHandle> start_service_client(BackendState& state,
                                                        const std::string& symbol,
                                                        const SourceSettings& s,
                                                        const ShutdownReceiver& shutdown,
                                                        std::string_view level, bool is_l1);

// The TWS feed's trades, volume and company information; it sends no status texts and no
// bands, so those streams are ended from the start. The depth receiver stays with `feed`.
ForwardedStreams tws_feed_streams(brellix::IbkrDirectClient& feed);

// A depth-service client's streams with its connected flag, kept so the page hears when the
// client's link goes down or comes back. The depth receiver and command sender stay with it.
ForwardedStreams depth_client_streams(brellix::DepthClientHandle& client);

// The broker source: "<level>: using broker depth + T&S" logged, the stream marked live, the
// broker's market data subscribed (when connected), and "l2-connection-status" sent with level
// "l2", since the broker's depth comes with it.
boost::asio::awaitable<void> connect_broker_source(BackendState& state, shell::Emitter& emitter,
                                                   const std::string& symbol,
                                                   std::string_view level);

}  // namespace morvalen::app::market_data
