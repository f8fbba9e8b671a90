#pragma once
// Keep-alive pings for a Beast WebSocket client whose peer may fall silent without closing
// (a stopped process, a path that drops every packet). After `ping_after` without a byte from
// the peer a ping goes out; when nothing at all arrives within `ping_after` again, the
// connection has failed and the pending operation ends with beast::error::timeout. Any RFC 6455
// peer answers a ping, so a quiet market with a living peer never trips it. Shared by every
// WebSocket client of the program, so that they all name the failure alike.

#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/stream_base.hpp>
#include <chrono>
#include <cstddef>
#include <string>

#include "platform/rt/quantity_text.hpp"

namespace morvalen::net {

// Long enough that a quiet connection costs one small frame each way per interval.
inline constexpr std::chrono::milliseconds kWsPingAfterSilence{15'000};

// Beast's timeout option: pings after `ping_after` of silence, failure as long again later.
// The handshake keeps no timer of Beast's own: the callers bound it themselves.
inline boost::beast::websocket::stream_base::timeout ws_keepalive_timeout(
    std::chrono::milliseconds ping_after) {
  boost::beast::websocket::stream_base::timeout t;
  t.handshake_timeout = boost::beast::websocket::stream_base::none();
  t.idle_timeout = 2 * ping_after;
  t.keep_alive_pings = true;
  return t;
}

// The failure Beast reports when the pong deadline passed.
inline bool is_ws_peer_silent(const boost::system::error_code& ec) {
  return ec == boost::beast::error::timeout;
}

// "the server stopped answering: nothing received for 30 s, ..."
inline std::string ws_peer_silent_text(std::chrono::milliseconds ping_after) {
  return "the server stopped answering: nothing received for " + rt::duration_text(2 * ping_after) +
         ", not even a pong to the ping sent after " + rt::duration_text(ping_after) +
         " of silence";
}

// A message refused for its size, after `received` bytes of it (the rest never read).
inline std::string ws_message_too_large_text(std::size_t received, std::size_t limit) {
  return "message too large: over the limit of " + std::to_string(limit) +
         " bytes (refused after " + std::to_string(received) + " bytes of it)";
}

}  // namespace morvalen::net
