#pragma once
// The feed's own TWS connection: the address from the settings, and the connect that steps
// through up to ten client ids while TWS reports the id as taken.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "brellix/quic_client/depth_tool_config.hpp"
#include "platform/rt/result.hpp"
#include "platform/tws/async_client.hpp"

namespace brellix {

// One connected TWS client shared by every task of a feed: copies share the connection, which
// closes when the last copy is released.
using SharedTwsClient = morvalen::tws::AsyncClient;

inline constexpr int kClientIdAttempts = 10;

// The configured host unchanged, else "127.0.0.1".
std::string ibkr_host_or_default(const DepthToolConfig& config);
// "host:port", the port 4001 when none is configured.
std::string ibkr_address(const DepthToolConfig& config);

// TWS refused the id as taken (error 326), or ended or reset the connection during the
// handshake, as it may for a busy id.
bool client_id_in_use(const morvalen::tws::Error& error);

// Tries the base client id and up to nine after it; any other failure ends the attempts. The
// error is returned, never logged here.
boost::asio::awaitable<morvalen::Result<SharedTwsClient, morvalen::tws::Error>>
ibkr_connect_with_retry(DepthToolConfig config, morvalen::tws::ConnectOptions options = {});

}  // namespace brellix
