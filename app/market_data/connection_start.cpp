#include "app/market_data/connection_start.hpp"

#include <utility>

#include "app/market_data/depth_update_task.hpp"
#include "app/market_data/forwarding_tasks.hpp"
#include "app/market_data/task_failure.hpp"
#include "app/payloads/emit.hpp"
#include "platform/rt/lane.hpp"
#include "platform/rt/spawn.hpp"

namespace morvalen::app::market_data {

std::shared_ptr<TickClock> market_data_clock(const BackendState& state) {
  return state.seams.market_data_clock ? state.seams.market_data_clock : steady_tick_clock();
}

boost::asio::awaitable<void> announce_connected(shell::Emitter& emitter, BackendState& state,
                                                std::string symbol, std::string protocol,
                                                std::string level) {
  {
    auto g = co_await state.l2_stream_live.lock();
    *g = true;
  }
  {
    auto g = co_await state.l2_status.lock();
    *g = L2Status{symbol, protocol, level};
  }
  L2ConnectionStatusPayload status;
  status.connected = true;
  status.symbol = std::move(symbol);
  status.protocol = std::move(protocol);
  status.level = std::move(level);
  (void)emit_l2_connection_status(emitter, status);
}

boost::asio::awaitable<void> start_forwarding_tasks(std::shared_ptr<shell::Emitter> emitter,
                                                    std::shared_ptr<BackendState> state,
                                                    std::string symbol, std::string protocol,
                                                    std::string level, ShutdownReceiver shutdown,
                                                    ForwardedStreams streams) {
  std::shared_ptr<TickClock> clock = market_data_clock(*state);
  auto store = [&](std::size_t slot, TaskHandle task) -> boost::asio::awaitable<void> {
    auto g = co_await state->l2_task_handles.lock();
    (*g)[slot] = std::move(task);
  };

  // Each handle is made in its own statement: g++ 12 destroys temporaries inside a co_await
  // expression twice.
  // A forwarding task that fails loses part of the feed: the page hears the feed is lost.
  TaskHandle trades = rt::spawn(
      reporting_failure("trades", emitter, state,
                        trades_batch_task(emitter, std::move(streams.trades), shutdown, clock)));
  co_await store(0, std::move(trades));
  TaskHandle volume = rt::spawn(reporting_failure(
      "volume", emitter, state, volume_task(state, std::move(streams.volume), shutdown)));
  co_await store(1, std::move(volume));
  TaskHandle company = rt::spawn(
      reporting_failure("company info", emitter, state,
                        company_info_task(emitter, std::move(streams.company_info), shutdown)));
  co_await store(2, std::move(company));
  std::optional<TaskHandle> status;
  if (streams.link) {
    LinkWatch link;
    link.connected = std::move(streams.link);
    link.symbol = symbol;
    link.protocol = std::move(protocol);
    link.level = std::move(level);
    link.state = state;
    status.emplace(
        rt::spawn(reporting_failure("depth status", emitter, state,
                                    depth_status_task(emitter, std::move(streams.depth_status),
                                                      shutdown, std::move(link), clock))));
  } else {
    status.emplace(rt::spawn(
        reporting_failure("depth status", emitter, state,
                          depth_status_task(emitter, std::move(streams.depth_status), shutdown))));
  }
  co_await store(3, std::move(*status));

  rt::Watch<bool> aux(false);
  {
    auto g = co_await state->l2_aux_shutdown.lock();
    *g = std::move(aux.tx);
  }
  TaskHandle luld = rt::spawn(
      luld_task(emitter, state, std::move(symbol), std::move(streams.luld), std::move(aux.rx)));
  auto g = co_await state->luld_task.lock();
  *g = std::move(luld);
}

boost::asio::awaitable<Result<void>> finish_l2_connect(L2Feed feed) {
  co_await announce_connected(*feed.emitter, *feed.state, feed.symbol, feed.protocol, "l2");
  {
    // On the lane with the depth-service clients, so their rows reach the book without
    // waking another thread.
    TaskHandle depth = rt::spawn_on_lane(
        depth_update_task(feed.emitter, feed.state, std::move(feed.depth), feed.shutdown,
                          market_data_clock(*feed.state), feed.streams.link));
    auto g = co_await feed.state->depth_task.lock();
    *g = std::move(depth);
  }
  co_await start_forwarding_tasks(feed.emitter, feed.state, std::move(feed.symbol),
                                  std::move(feed.protocol), "l2", std::move(feed.shutdown),
                                  std::move(feed.streams));
  co_return Result<void>();
}

}  // namespace morvalen::app::market_data
