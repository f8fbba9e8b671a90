#pragma once
// The "quic://host:port" URLs of the depth service and its tunnel: parsed purely, then resolved
// to one socket address and the TLS server name.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rt/result.hpp"

namespace brellix {

struct QuicUrlParts {
  std::optional<boost::asio::ip::udp::endpoint> literal;  // an IP literal with its port
  std::string host;                                       // otherwise: the name to resolve
  std::uint16_t port = 0;
};

// Pure: "QUIC URL must start with quic://", "QUIC URL must include port: {}" or
// "Invalid port '{}': {}".
morvalen::Result<QuicUrlParts> parse_quic_url(std::string_view url);

struct QuicTarget {
  boost::asio::ip::udp::endpoint address;
  std::string server_name;  // an IP literal's standard text (IPv6 without brackets), or the host
};

// parse_quic_url, then name resolution of a host ("DNS resolution failed for '{}': {}",
// "No addresses found for '{}'"); the first address is used.
boost::asio::awaitable<morvalen::Result<QuicTarget>> resolve_quic_url(std::string url);

// "address:port", IPv6 in brackets.
std::string endpoint_text(const boost::asio::ip::udp::endpoint& ep);

}  // namespace brellix
