#pragma once
// The WebSocket client of the remote depth service: one task per symbol that connects (TLS
// verified for wss), subscribes, turns binary frames into items, answers keep-alives, sends
// depth commands and reconnects 5 s after every loss (a service that stops answering pings
// included), until its shutdown signal stops it or a receiver it needs is gone.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "brellix/items/client_handle.hpp"
#include "platform/rt/watch.hpp"

namespace brellix {

struct WsDepthOptions {
  std::string ca_file;  // roots that verify a wss service; empty: the system's roots
  std::chrono::milliseconds reconnect_pause{5'000};
  std::chrono::milliseconds handshake_timeout{30'000};  // each step of one connect
  // A ping goes out after half of this without a frame from the service; nothing in the other
  // half either is a lost connection. A live service answers pings, so a quiet market stays.
  std::chrono::milliseconds idle_timeout{30'000};
  // The largest message taken; a longer one is a lost connection.
  std::size_t max_message = 16u << 20;
};

// Starts the client task on the current runtime and returns its handle; never blocks or fails.
DepthClientHandle start_ws_depth_client(std::string url, std::string symbol,
                                        std::optional<std::string> api_key, bool luld, bool is_l1,
                                        morvalen::rt::WatchReceiver<bool> shutdown,
                                        WsDepthOptions options);
// The same with the default options. An overload, not a default argument: g++ 12 destroys a
// defaulted temporary inside a co_await expression twice.
DepthClientHandle start_ws_depth_client(std::string url, std::string symbol,
                                        std::optional<std::string> api_key, bool luld, bool is_l1,
                                        morvalen::rt::WatchReceiver<bool> shutdown);

}  // namespace brellix
