#pragma once
// The QUIC tunnel: a loopback TCP listener whose every connection is carried, byte for byte,
// over its own stream of one shared, authenticated QUIC connection to the tunnel service,
// which joins the stream to a named service. It runs until its shutdown signal reads true (or
// its sender is gone); it has no handle.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <string>

#include "platform/rt/result.hpp"
#include "platform/rt/watch.hpp"

namespace brellix {

struct TunnelOptions {
  std::string ca_file;  // roots that verify the service; empty: the system's roots
  std::chrono::milliseconds idle_timeout{30'000};
  std::chrono::milliseconds reply_timeout{10'000};
};

// Binds 127.0.0.1:0, starts the accept loop and returns the listener's address; fails with
// "Failed to bind tunnel listener". From a task of the runtime.
boost::asio::awaitable<morvalen::Result<boost::asio::ip::tcp::endpoint>> bind_tunnel_listener(
    std::string tunnel_url, std::string api_key, std::string service,
    morvalen::rt::WatchReceiver<bool> shutdown, TunnelOptions options);
// The same with the default options (the system's roots, 30 s idle time-out). An overload, not
// a default argument: g++ 12 destroys a defaulted temporary in a co_await expression twice.
boost::asio::awaitable<morvalen::Result<boost::asio::ip::tcp::endpoint>> bind_tunnel_listener(
    std::string tunnel_url, std::string api_key, std::string service,
    morvalen::rt::WatchReceiver<bool> shutdown);

}  // namespace brellix
