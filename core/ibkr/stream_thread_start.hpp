#pragma once
// How the IBKR stream starts each of its threads: a plain std::thread, unless the connect's
// options name a starter of their own (tests stand in one that refuses, as the system does
// when it has no thread to give: std::system_error).

#include <functional>
#include <thread>
#include <utility>

#include "platform/rt/unique_function.hpp"

namespace morvalen::ibkr {

using StreamThreadBody = rt::UniqueFunction<void()>;
using StreamThreadStarter = std::function<std::thread(StreamThreadBody)>;

inline std::thread start_stream_thread(const StreamThreadStarter& start, StreamThreadBody body) {
  if (start)
    return start(std::move(body));
  return std::thread(std::move(body));
}

}  // namespace morvalen::ibkr
