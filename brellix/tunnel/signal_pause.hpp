#pragma once
// A pause that a shutdown signal cuts short: the reconnect wait of the depth clients.

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "platform/rt/watch.hpp"

namespace brellix {

// Waits `pause`; true when the signal changed (whatever its value) or lost its sender first.
// The signal is checked first when both are ready.
boost::asio::awaitable<bool> pause_unless_signalled(morvalen::rt::WatchReceiver<bool>& shutdown,
                                                    std::chrono::milliseconds pause);

}  // namespace brellix
