#pragma once
// wait_any: waits until the first of several sources is ready and returns its index, taking
// nothing from any of them; the caller then takes the item with the source's own call, which
// does not wait. Sources are checked in argument order, so an earlier one wins when several
// are ready (a shutdown signal before data before a tick):
//
//   const std::size_t ready = co_await rt::wait_any(shutdown_rx, updates_rx, ticker);
//   switch (ready) {
//     case 0: if (!co_await shutdown_rx.changed() || shutdown_rx.borrow()) co_return; break;
//     case 1: if (auto u = updates_rx.try_recv()) apply(*u); else co_return;  // Closed
//             break;
//     case 2: co_await ticker.tick(); emit(); break;
//   }
//
// Keep the co_await out of the switch condition: g++ 12 miscompiles `switch (co_await ...)`
// (the task crashes at run time).
//
// Sources: Receiver<T> (an item or the end is there), WatchReceiver<T> (changed() would not
// wait), Ticker (a tick is due). Racing recv()/changed() with asio's awaitable operators
// instead can lose an item that completes in the losing branch; use wait_any.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <memory>
#include <tuple>

#include "platform/rt/detail/waker.hpp"

namespace morvalen::rt {

template <class S>
concept WaitSource = requires(S& s, const std::shared_ptr<detail::Waker>& w) {
  { s.poll_ready() } -> std::convertible_to<bool>;
  s.arm(w);
  s.disarm(w);
};

template <WaitSource... Sources>
asio::awaitable<std::size_t> wait_any(Sources&... sources) {
  static_assert(sizeof...(Sources) > 0);
  auto first_ready = [&]() -> std::size_t {
    std::array<bool, sizeof...(Sources)> ready{static_cast<bool>(sources.poll_ready())...};
    for (std::size_t i = 0; i < ready.size(); ++i)
      if (ready[i])
        return i;
    return ready.size();
  };
  for (;;) {
    if (std::size_t i = first_ready(); i < sizeof...(Sources))
      co_return i;
    auto w = std::make_shared<detail::Waker>();
    struct Disarm {
      std::shared_ptr<detail::Waker> w;
      std::tuple<Sources&...> s;
      ~Disarm() {
        std::apply([&](auto&... src) { (src.disarm(w), ...); }, s);
      }
    } disarm{w, std::tuple<Sources&...>(sources...)};
    (sources.arm(w), ...);
    co_await w->wait();
  }
}

}  // namespace morvalen::rt
