#pragma once
// DxTradeTimings: every wait and time limit of a DXtrade connection in one place, with the
// values the protocol is run with, so that tests can shorten them.

#include <chrono>

#include "platform/net/ws_keepalive.hpp"

namespace morvalen::dxtrade {

struct DxTradeTimings {
  using ms = std::chrono::milliseconds;

  // One HTTP request of the broker's agent, redirects and body included.
  ms http_timeout{30'000};
  // Opening the stream: name resolution, connect, TLS and the upgrade, each hop.
  ms ws_connect_timeout{30'000};
  // A read during the initial synchronisation and while the connect holds the socket.
  ms handshake_read_timeout{15'000};
  // The synchronisation waits this long for the accounts, then this long after them.
  ms sync_phase_one{12'000};
  ms sync_phase_two{3'000};
  // After the account switch: a pause, then a drain of this length with short reads.
  ms switch_settle{2'000};
  ms drain{2'000};
  ms drain_read_timeout{500};
  // After the route setting went out over the stream.
  ms route_settle{500};
  // A read of the stream thread; each quiet one yields a StreamIdle.
  ms stream_read_timeout{5'000};
  // How far in the past the stream thread's refresh clock starts.
  ms refresh_head_start{15'000};
  // The stream thread's session refresh request.
  ms refresh_timeout{10'000};
  // The order pre-check; it is logged only, so it must never hold an order back long.
  ms precheck_timeout{2'000};
  // A close we start: how long it may take to go out (the answer is not awaited).
  ms local_close{100};
  // The stream's WebSocket pings after this long without a byte from the server and gives the
  // connection up when nothing comes within as long again (a stopped or unreachable server).
  ms ping_after_silence{net::kWsPingAfterSilence};
  // TCP keep-alive of the stream's socket.
  std::chrono::seconds tcp_keepalive_idle{30};
  std::chrono::seconds tcp_keepalive_interval{10};
  int tcp_keepalive_probes = 3;
};

}  // namespace morvalen::dxtrade
