#pragma once
// Waits of tests on a channel's receiving end from a plain thread, each bounded by a time limit
// that counts from the call (a steady stream of items cannot stretch it).

#include <chrono>
#include <optional>
#include <utility>

#include "platform/rt/channel.hpp"

namespace morvalen::rt::testing {

// The first item that `keep` accepts; the items before it are dropped. None when the channel
// ends or no such item came in time.
template <class T, class Keep>
std::optional<T> recv_first(Receiver<T>& rx, Keep keep, std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto r = rx.recv_for(until - std::chrono::steady_clock::now());
    if (!r)
      return std::nullopt;
    if (keep(std::as_const(*r)))
      return std::move(*r);
  }
  return std::nullopt;
}

// True when every sender is gone within the limit; the items before the end are dropped.
template <class T>
bool ends_within(Receiver<T>& rx, std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto r = rx.recv_for(until - std::chrono::steady_clock::now());
    if (!r && r.error() == RecvError::Closed)
      return true;
  }
  return false;
}

}  // namespace morvalen::rt::testing
