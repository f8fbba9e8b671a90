#include "app/market_data/depth_toggles.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "app/backend/backend_state.hpp"
#include "app/market_data/broker_market_data.hpp"
#include "app/market_data/cmd_log.hpp"
#include "app/market_data/connect_l1.hpp"
#include "app/market_data/connect_l2.hpp"
#include "app/market_data/connection_start.hpp"
#include "app/market_data/depth_update_task.hpp"
#include "app/market_data/failed_connect.hpp"
#include "brellix/ibkr/direct_feed.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/tws/async_client.hpp"

namespace morvalen::app::market_data {
namespace {

void add_broker_depth(const std::string& symbol, core::Broker& broker) {
  (void)broker.subscribe_depth({symbol}, {});
}

void drop_broker_depth(const std::string& symbol, core::Broker& broker) {
  (void)broker.subscribe_depth({}, {symbol});
}

boost::asio::awaitable<std::optional<std::string>> active_symbol(BackendState& state) {
  auto g = co_await state.l2_symbol.lock();
  co_return *g;
}

boost::asio::awaitable<std::string> market_data_source(BackendState& state) {
  auto g = co_await state.settings.lock();
  co_return g->l2.market_data_source;
}

boost::asio::awaitable<bool> depth_task_running(BackendState& state) {
  auto g = co_await state.depth_task.lock();
  co_return g->has_value() && !(*g)->is_finished();
}

// A fresh book (when a symbol is set) and fresh metrics, and the next tick sends the ladder.
boost::asio::awaitable<void> start_ladder_afresh(BackendState& state,
                                                 const std::optional<std::string>& symbol) {
  if (symbol) {
    brellix::OrderBook book = brellix::new_order_book(*symbol);
    auto g = co_await state.order_book.lock();
    *g = std::move(book);
  }
  {
    auto g = co_await state.pressure_metrics.lock();
    brellix::reset_book_metrics(*g);
  }
  state.depth_refresh = true;
}

void send_level(shell::Emitter& emitter, const char* level) {
  (void)emitter.emit_all(kDepthToggleEvent, std::string(R"({"level":")") + level + "\"}");
}

// Depth on the running TWS connection: a new depth subscription read by a new depth-update
// task that the connection's shutdown signal ends.
boost::asio::awaitable<Result<void>> start_tws_depth(CommandContext& ctx,
                                                     brellix::SharedTwsClient client,
                                                     const std::string& symbol) {
  BackendState& state = *ctx.state;
  std::uint64_t depth = 0;
  {
    auto g = co_await state.l2_depth.lock();
    depth = *g;
  }
  ShutdownReceiver shutdown;
  {
    auto g = co_await state.l2_shutdown.lock();
    if (!*g)
      co_return err("No active shutdown channel");
    shutdown = (*g)->subscribe();
  }
  const auto rows = static_cast<std::int32_t>(
      std::min<std::uint64_t>(depth, std::numeric_limits<std::int32_t>::max()));
  auto updates = brellix::subscribe_market_depth(std::move(client), symbol, rows, shutdown);
  TaskHandle task =
      rt::spawn(depth_update_task(ctx.emitter, ctx.state, std::move(updates), std::move(shutdown),
                                  market_data_clock(state), nullptr));
  auto g = co_await state.depth_task.lock();
  *g = std::move(task);
  co_return Result<void>();
}

}  // namespace

boost::asio::awaitable<Result<void>> toggle_depth_on(CommandContext ctx) {
  BackendState& state = *ctx.state;
  auto connect_guard = co_await state.l2_connect_lock.lock();
  const std::optional<std::string> symbol = co_await active_symbol(state);
  if (!symbol)
    co_return err("No active symbol");
  const std::string source = co_await market_data_source(state);

  // Whether the ladder starts from an empty book: not while a depth-update task already fills
  // it, nor on a new connection, which has its own empty book (clearing it again would lose
  // the first rows the source sent).
  bool clear_book = true;
  if (source == "broker") {
    core::BrokerHandle broker = co_await connected_broker(state);
    if (broker)
      co_await run_broker_job(&add_broker_depth, *symbol, std::move(broker));
  } else if (co_await depth_task_running(state)) {
    clear_book = false;
  } else {
    std::shared_ptr<tws::AsyncClient> client;
    {
      auto g = co_await state.ibkr_depth_client.lock();
      client = *g;
    }
    if (client) {
      if (auto started = co_await start_tws_depth(ctx, *client, *symbol); !started)
        co_return started;
    } else {
      cmd_log()->info("No direct IBKR client — reconnecting L2 for depth toggle on");
      auto connected = co_await connect_l2_for_symbol_locked(ctx, *symbol);
      if (!connected) {
        co_await report_failed_reconnect(ctx, *symbol);
        co_return connected;
      }
      clear_book = false;
    }
  }
  if (clear_book)
    co_await start_ladder_afresh(state, symbol);
  else
    state.depth_refresh = true;
  cmd_log()->info("Depth toggled ON for {}", *symbol);
  send_level(*ctx.emitter, "l2");
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> toggle_depth_off(CommandContext ctx) {
  BackendState& state = *ctx.state;
  auto connect_guard = co_await state.l2_connect_lock.lock();
  const std::optional<std::string> symbol = co_await active_symbol(state);
  const std::string source = co_await market_data_source(state);

  if (source == "broker" && symbol) {
    core::BrokerHandle broker = co_await connected_broker(state);
    if (broker)
      co_await run_broker_job(&drop_broker_depth, *symbol, std::move(broker));
  }

  bool service_client = false;
  {
    auto g = co_await state.depth_command_tx.lock();
    service_client = g->has_value();
  }
  if (service_client && symbol) {
    // The depth service's client ends its connection once its depth reader is gone, and with
    // it trades and volume; its level-1 connection keeps those flowing.
    auto connected = co_await connect_l1_locked(ctx, *symbol);
    if (!connected) {
      co_await report_failed_reconnect(ctx, *symbol);
      co_return connected;
    }
  } else {
    auto g = co_await state.depth_task.lock();
    std::optional<TaskHandle> task = std::exchange(*g, std::nullopt);
    if (task) {
      task->abort();
      (void)co_await task->join();
    }
  }

  co_await start_ladder_afresh(state, symbol);
  cmd_log()->info("Depth toggled OFF for {}", symbol ? "Some(\"" + *symbol + "\")" : "None");
  send_level(*ctx.emitter, "l1");
  co_return Result<void>();
}

}  // namespace morvalen::app::market_data
