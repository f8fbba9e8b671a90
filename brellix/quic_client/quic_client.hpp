#pragma once
// The QUIC client of the remote depth service: one task per symbol that connects, authenticates
// on a control stream, subscribes, turns datagrams and stream frames into items, writes depth
// commands, and reconnects 3 s after every end until its shutdown signal stops it.

#include <chrono>
#include <optional>
#include <string>

#include "brellix/items/client_handle.hpp"
#include "platform/rt/watch.hpp"

namespace brellix {

inline constexpr const char* kDepthServiceAlpn = "tarvokine-l2";
inline constexpr std::size_t kMaxStreamFrame = 1'000'000;

// Tunables; tests shorten the times. TLS verification is always on.
struct QuicDepthOptions {
  std::string ca_file;  // roots that verify the service; empty: the system's roots
  std::chrono::milliseconds idle_timeout{30'000};
  std::chrono::milliseconds reconnect_pause{3'000};
  std::chrono::milliseconds reply_timeout{10'000};  // the auth reply line
  std::chrono::milliseconds frame_timeout{5'000};   // one stream frame, from its stream's arrival
};

// Starts the client task on the current runtime and returns its handle; never blocks or fails.
// The task ends when the shutdown signal reads true or its sender is gone.
DepthClientHandle start_quic_depth_client(std::string url, std::string symbol,
                                          std::optional<std::string> api_key, bool luld, bool is_l1,
                                          morvalen::rt::WatchReceiver<bool> shutdown,
                                          QuicDepthOptions options);
// The same with the default options. An overload, not a default argument: g++ 12 destroys a
// defaulted temporary inside a co_await expression twice.
DepthClientHandle start_quic_depth_client(std::string url, std::string symbol,
                                          std::optional<std::string> api_key, bool luld, bool is_l1,
                                          morvalen::rt::WatchReceiver<bool> shutdown);

}  // namespace brellix
