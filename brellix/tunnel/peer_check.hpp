#pragma once
// Whether a loopback TCP connection was opened by this very process: the tunnel's listener
// serves only its own process's clients, so another local user cannot ride the user's tunnel
// and key.

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace brellix {

// True when the socket whose local end is `peer` and whose remote end is `listener` belongs to
// this process (found through /proc/net/tcp{,6} and /proc/self/fd). False when it does not, or
// when that cannot be told.
bool opened_by_this_process(const boost::asio::ip::tcp::endpoint& peer,
                            const boost::asio::ip::tcp::endpoint& listener);

// The /proc/net/tcp form of an endpoint: "0100007F:1F90" (IPv4), 32 hex digits for IPv6.
std::string proc_net_address(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace brellix
