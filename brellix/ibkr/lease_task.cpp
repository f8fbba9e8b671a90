#include <optional>
#include <utility>

#include <spdlog/spdlog.h>

#include "brellix/ibkr/direct_feed.hpp"
#include "brellix/ibkr/log.hpp"

namespace brellix {

boost::asio::awaitable<void> ibkr_connection_lease_task(std::string symbol,
                                                        morvalen::rt::WatchReceiver<bool> shutdown,
                                                        SharedTwsClient client) {
  std::optional<SharedTwsClient> lease(std::move(client));
  // A shutdown sent before this task ran counts too.
  if (shutdown.valid() && !shutdown.borrow_and_update()) {
    while (co_await shutdown.changed()) {
      if (shutdown.borrow())
        break;
    }
  }
  lease.reset();
  ibkr_client_log()->info("IBKR direct connection released for {}", symbol);
}

}  // namespace brellix
