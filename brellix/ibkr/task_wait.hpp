#pragma once
// What the feed's subscription tasks wait on: the next answer of their subscription or the
// end of the retry pause, and at the same time the two things that end them early, their
// receiver gone and the market-data session shut down.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/rt/bounded.hpp"
#include "platform/rt/ticker.hpp"
#include "platform/rt/wait_any.hpp"
#include "platform/rt/watch.hpp"
#include "platform/tws/async_client.hpp"

namespace brellix {

// The session's shutdown watch as a wait source: it fires once the value is true or the
// sending end is gone. Without a watch it never fires.
class SessionShutdown {
 public:
  SessionShutdown() = default;
  explicit SessionShutdown(morvalen::rt::WatchReceiver<bool> rx) : rx_(std::move(rx)) {}

  // True once the session ended; marks the current value seen.
  bool fired();

  bool poll_ready() const { return rx_.valid() && rx_.poll_ready(); }
  void arm(const std::shared_ptr<morvalen::rt::detail::Waker>& w) {
    if (rx_.valid())
      rx_.arm(w);
  }
  void disarm(const std::shared_ptr<morvalen::rt::detail::Waker>& w) {
    if (rx_.valid())
      rx_.disarm(w);
  }

 private:
  morvalen::rt::WatchReceiver<bool> rx_;
};

enum class Woken { Ready, ReceiverGone, Shutdown };

// Waits until the subscription has an answer or has ended (Ready: try_next() then does not
// wait), the sender's receiver is gone, or the session shut down. The shutdown is checked
// first, then the receiver.
template <class T>
boost::asio::awaitable<Woken> wait_answer(morvalen::tws::AsyncSubscription& sub,
                                          const morvalen::rt::BoundedSender<T>& tx,
                                          SessionShutdown& shutdown) {
  for (;;) {
    // The index in a statement of its own: g++ 12 mis-compiles a co_await in a switch.
    const std::size_t woke = co_await morvalen::rt::wait_any(shutdown, tx, sub);
    if (woke == 1)
      co_return Woken::ReceiverGone;
    if (woke == 2)
      co_return Woken::Ready;
    if (shutdown.fired())
      co_return Woken::Shutdown;
    // a value of false: go on waiting
  }
}

// The pause before a new request: Ready once it has passed.
template <class T>
boost::asio::awaitable<Woken> wait_retry(std::chrono::steady_clock::duration pause,
                                         const morvalen::rt::BoundedSender<T>& tx,
                                         SessionShutdown& shutdown) {
  morvalen::rt::Ticker timer(co_await boost::asio::this_coro::executor, pause);
  co_await timer.tick();  // the first tick is due at once
  for (;;) {
    // The index in a statement of its own: g++ 12 mis-compiles a co_await in a switch.
    const std::size_t woke = co_await morvalen::rt::wait_any(shutdown, tx, timer);
    if (woke == 1)
      co_return Woken::ReceiverGone;
    if (woke == 2)
      co_return Woken::Ready;
    if (shutdown.fired())
      co_return Woken::Shutdown;
    // a value of false: go on waiting
  }
}

// The tunable timings of a feed's tasks.
struct FeedTimings {
  std::chrono::milliseconds retry_pause{2000};
};

}  // namespace brellix
