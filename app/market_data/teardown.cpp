#include "app/market_data/teardown.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/market_data/broker_market_data.hpp"
#include "app/payloads/emit.hpp"

namespace morvalen::app::market_data {
namespace {

// Aborts a stored task and waits for its end; how it ended does not matter.
boost::asio::awaitable<void> stop_task(std::optional<TaskHandle>& slot) {
  std::optional<TaskHandle> task = std::exchange(slot, std::nullopt);
  if (!task)
    co_return;
  task->abort();
  (void)co_await task->join();
}

// Takes the signal's sender out and sets it; dropping it follows.
boost::asio::awaitable<void> signal_stop(rt::AsyncMutex<std::optional<ShutdownSender>>& field) {
  std::optional<ShutdownSender> sender;
  {
    auto g = co_await field.lock();
    sender = std::exchange(*g, std::nullopt);
  }
  if (sender)
    sender->send(true);
}

}  // namespace

boost::asio::awaitable<void> teardown_l2_session(BackendState& state) {
  // Copied out so that no lock is held across the broker call: the streamer reads the symbol
  // for every market-data event and must not wait on the broker's answer.
  std::optional<std::string> symbol;
  {
    auto g = co_await state.l2_symbol.lock();
    symbol = *g;
  }
  if (symbol) {
    core::BrokerHandle broker = co_await connected_broker(state);
    co_await run_broker_job(&unsubscribe_broker_market_data, *symbol, std::move(broker));
  }
  {
    auto g = co_await state.depth_command_tx.lock();
    g->reset();
  }
  co_await signal_stop(state.l2_shutdown);
  {
    auto g = co_await state.depth_task.lock();
    co_await stop_task(*g);
  }
  for (std::size_t slot = 0; slot < 4; ++slot) {
    auto g = co_await state.l2_task_handles.lock();
    co_await stop_task((*g)[slot]);
  }
  co_await signal_stop(state.l2_aux_shutdown);
  {
    auto g = co_await state.luld_task.lock();
    co_await stop_task(*g);
  }
  {
    auto g = co_await state.ibkr_depth_client.lock();
    g->reset();
  }
  {
    auto g = co_await state.l2_stream_live.lock();
    *g = false;
  }
  {
    auto g = co_await state.l2_status.lock();
    g->reset();
  }
  for (auto* figure :
       {&state.total_volume, &state.vwap, &state.vwap_notional, &state.vwap_volume}) {
    auto g = co_await figure->lock();
    *g = 0.0;
  }
}

boost::asio::awaitable<Result<void>> disconnect_l2(CommandContext ctx) {
  BackendState& state = *ctx.state;
  // Taken so that a disconnect never lands between a connect's teardown and its start, and held
  // until its status is sent, so that status never follows a newer connection's.
  auto connect_lock = co_await state.l2_connect_lock.lock();
  co_await teardown_l2_session(state);
  L2ConnectionStatusPayload status;
  status.connected = false;
  {
    auto g = co_await state.l2_symbol.lock();
    status.symbol = *g;
  }
  (void)emit_l2_connection_status(*ctx.emitter, status);
  co_return Result<void>();
}

}  // namespace morvalen::app::market_data
