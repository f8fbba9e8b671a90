#pragma once
// Steps shared by the level-1 and level-2 connects: the per-symbol reset after the teardown,
// the source settings, a new shutdown signal, the check that a depth-service URL names a real
// host, and the url form written to log lines.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "app/backend/backend_state.hpp"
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

// Marks the stream live and sends "l2-connection-status" for the broker source.
boost::asio::awaitable<void> announce_broker_source(BackendState& state, shell::Emitter& emitter,
                                                    const std::string& symbol, std::string level);

}  // namespace morvalen::app::market_data
