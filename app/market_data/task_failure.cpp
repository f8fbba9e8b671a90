#include "app/market_data/task_failure.hpp"

#include <utility>

#include "app/market_data/log.hpp"
#include "app/payloads/emit.hpp"

namespace morvalen::app::market_data {

boost::asio::awaitable<void> report_feed_lost(shell::Emitter& emitter, BackendState& state) {
  {
    auto g = co_await state.l2_stream_live.lock();
    *g = false;
  }
  std::optional<std::string> symbol;
  {
    auto g = co_await state.l2_symbol.lock();
    symbol = *g;
  }
  L2ConnectionStatusPayload status;
  status.connected = false;
  status.symbol = std::move(symbol);
  (void)emit_l2_connection_status(emitter, status);
}

boost::asio::awaitable<void> reporting_failure(std::string name,
                                               std::shared_ptr<shell::Emitter> emitter,
                                               std::shared_ptr<BackendState> state,
                                               boost::asio::awaitable<void> task) {
  std::optional<std::string> failure = co_await failure_of(std::move(task));
  if (!failure)
    co_return;
  log()->error("L2 {} task failed: {}", name, *failure);
  co_await report_feed_lost(*emitter, *state);
}

}  // namespace morvalen::app::market_data
