#pragma once
// open_authenticated_control: the control stream of a new depth-service connection (the depth
// clients' and the tunnel's), with the auth line sent and the service's "ok" read.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string_view>

#include "platform/quic/connection.hpp"
#include "platform/rt/result.hpp"

namespace brellix {

// Opens a bidirectional stream, sends the auth line with `api_key` and waits up to
// `reply_timeout` for the reply. A reply other than "ok" fails with "{who} auth failed: {reply}".
boost::asio::awaitable<morvalen::Result<morvalen::quic::Stream>> open_authenticated_control(
    const morvalen::quic::Connection& conn, std::string_view api_key,
    std::chrono::milliseconds reply_timeout, std::string_view who);

}  // namespace brellix
