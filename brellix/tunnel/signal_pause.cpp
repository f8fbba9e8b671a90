/*
 * Races a timer, turned into a latch by its handler, against the shutdown receiver; index 0 from
 * wait_any means the signal won.
 */
#include "brellix/tunnel/signal_pause.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>

#include "platform/quic/latch.hpp"
#include "platform/rt/wait_any.hpp"

namespace brellix {

boost::asio::awaitable<bool> pause_unless_signalled(morvalen::rt::WatchReceiver<bool>& shutdown,
                                                    std::chrono::milliseconds pause) {
  // Shared with the handler, which still runs after a cancel and may do so once this coroutine's
  // frame is gone.
  auto elapsed = std::make_shared<morvalen::quic::Latch>();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
  timer.async_wait([elapsed](boost::system::error_code) { elapsed->set(); });
  std::size_t which = co_await morvalen::rt::wait_any(shutdown, *elapsed);
  timer.cancel();
  co_return which == 0;
}

}  // namespace brellix
