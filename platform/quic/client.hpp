#pragma once
// The QUIC client: a new UDP socket in the address family of the target for every connection.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/quic/config.hpp"
#include "platform/quic/connection.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::quic {

// Binds the socket and sends the first flight; the handshake goes on in the background (await
// Connection::established(), or race Connection::handshake_finished()).
Result<Connection> start_connect(asio::any_io_executor executor,
                                 const asio::ip::udp::endpoint& remote, const ClientConfig& config);

// start_connect, then the handshake.
asio::awaitable<Result<Connection>> connect(asio::any_io_executor executor,
                                            asio::ip::udp::endpoint remote, ClientConfig config);

}  // namespace morvalen::quic
