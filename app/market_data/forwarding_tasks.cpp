#include "app/market_data/forwarding_tasks.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/market_data/depth_update_task.hpp"
#include "app/market_data/events.hpp"
#include "app/market_data/gated_source.hpp"
#include "app/market_data/log.hpp"
#include "app/market_data/shutdown_signal.hpp"
#include "app/market_data/task_failure.hpp"
#include "app/payloads/emit.hpp"
#include "platform/rt/wait_any.hpp"

namespace morvalen::app::market_data {
namespace {

// Runs `on_item` for every item until the stream ends (true) or a stop is requested (false).
template <class T, class F>
boost::asio::awaitable<bool> drain(brellix::ItemReceiver<T>& rx, ShutdownReceiver& shutdown,
                                   F& on_item) {
  for (;;) {
    const std::size_t ready = co_await rt::wait_any(shutdown, rx);
    if (ready == 0) {
      const bool stop = co_await stop_requested(shutdown);
      if (stop)
        co_return false;
      continue;
    }
    auto item = rx.try_recv();
    if (!item) {
      if (item.error() == rt::RecvError::Closed)
        co_return true;
      continue;
    }
    co_await on_item(std::move(*item));
  }
}

// The same with a tick source: `on_tick` runs after each tick taken. The first tick is at
// once; after it the task waits for a tick only while `wants_tick()` holds.
template <class T, class F, class G, class W>
boost::asio::awaitable<bool> drain_ticking(brellix::ItemReceiver<T>& rx, ShutdownReceiver& shutdown,
                                           TickSource& ticker, F& on_item, G& on_tick,
                                           W wants_tick) {
  bool first_tick = true;
  WantedTicks ticks(ticker);
  for (;;) {
    ticks.want(first_tick || wants_tick());
    const std::size_t ready = co_await rt::wait_any(shutdown, rx, ticks);
    if (ready == 0) {
      const bool stop = co_await stop_requested(shutdown);
      if (stop)
        co_return false;
    } else if (ready == 1) {
      auto item = rx.try_recv();
      if (!item) {
        if (item.error() == rt::RecvError::Closed)
          co_return true;
        continue;
      }
      on_item(std::move(*item));
    } else {
      co_await ticker.tick();
      first_tick = false;
      on_tick();
    }
  }
}

}  // namespace

boost::asio::awaitable<void> trades_batch_task(std::shared_ptr<shell::Emitter> emitter,
                                               brellix::ItemReceiver<brellix::TradePrint> trades,
                                               ShutdownReceiver shutdown,
                                               std::shared_ptr<TickClock> clock) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::unique_ptr<TickSource> ticker = clock->ticker(executor, kEmitPeriod);
  std::vector<TradeUpdatePayload> batch;
  batch.reserve(64);
  auto send_batch = [&] {
    if (batch.empty())
      return;
    (void)emit_trades_batch(*emitter, batch);
    batch.clear();
  };

  auto on_print = [&](const brellix::TradePrint& print) {
    batch.push_back(to_trade_payload(print));
    if (batch.size() >= kTradesBatchMax)
      send_batch();
  };
  auto batch_waits = [&] { return !batch.empty(); };
  const bool ended =
      co_await drain_ticking(trades, shutdown, *ticker, on_print, send_batch, batch_waits);
  if (ended)
    send_batch();
}

boost::asio::awaitable<void> volume_task(std::shared_ptr<BackendState> state,
                                         brellix::ItemReceiver<brellix::VolumeUpdate> volume,
                                         ShutdownReceiver shutdown) {
  auto on_item = [&](brellix::VolumeUpdate v) -> boost::asio::awaitable<void> {
    // Written this way a NaN keeps the stored value too.
    if (v.total_volume > 0.0) {
      auto g = co_await state->total_volume.lock();
      *g = v.total_volume;
    }
    if (v.vwap > 0.0) {
      auto g = co_await state->vwap.lock();
      *g = v.vwap;
    }
  };
  co_await drain(volume, shutdown, on_item);
}

boost::asio::awaitable<void> company_info_task(
    std::shared_ptr<shell::Emitter> emitter,
    brellix::ItemReceiver<brellix::CompanyInfoData> company_info, ShutdownReceiver shutdown) {
  auto on_item = [&](brellix::CompanyInfoData c) -> boost::asio::awaitable<void> {
    (void)emitter->emit_all(kCompanyInfoEvent, serialize_company_info(c));
    co_return;
  };
  co_await drain(company_info, shutdown, on_item);
}

boost::asio::awaitable<void> depth_status_task(std::shared_ptr<shell::Emitter> emitter,
                                               brellix::ItemReceiver<std::string> status,
                                               ShutdownReceiver shutdown) {
  auto on_item = [&](std::string text) -> boost::asio::awaitable<void> {
    (void)emitter->emit_all(kDepthStatusEvent, serialize_depth_status(text));
    co_return;
  };
  co_await drain(status, shutdown, on_item);
}

boost::asio::awaitable<void> depth_status_task(std::shared_ptr<shell::Emitter> emitter,
                                               brellix::ItemReceiver<std::string> status,
                                               ShutdownReceiver shutdown, LinkWatch link,
                                               std::shared_ptr<TickClock> clock) {
  auto executor = co_await boost::asio::this_coro::executor;
  // One timer for the first connection's time: the ticker's first tick is at once, its second
  // marks the limit.
  std::unique_ptr<TickSource> limit = clock->ticker(executor, link.first_connect_limit);
  co_await limit->tick();
  // The connect has told the page the feed is connected; the first connection gets its time.
  bool reported_up = true;
  bool ever_up = false;
  bool limit_passed = false;
  bool up = false;  // the flag as last looked at
  auto report = [&](bool now_up) {
    reported_up = now_up;
    L2ConnectionStatusPayload p;
    p.connected = now_up;
    p.symbol = link.symbol;
    p.protocol = link.protocol;
    p.level = link.level;
    (void)emit_l2_connection_status(*emitter, p);
    if (now_up && link.state)
      link.state->depth_refresh = true;
  };
  auto judge = [&] {
    if (up && !reported_up)
      report(true);
    else if (!up && reported_up && (ever_up || limit_passed))
      report(false);
  };
  rt::Flag no_link;  // never changes
  rt::Flag& flag = link.connected ? *link.connected : no_link;
  Gated<TickSource> limit_tick(*limit, true);

  for (;;) {
    limit_tick.set_open(!ever_up && !limit_passed);
    // The link comes before the texts, so a run of texts never holds back its report.
    auto moved = flag.is(!up);
    const std::size_t ready = co_await rt::wait_any(shutdown, moved, limit_tick, status);
    if (ready == 0) {
      const bool stop = co_await stop_requested(shutdown);
      if (stop)
        co_return;
    } else if (ready == 1) {
      up = flag.load();
      ever_up = ever_up || up;
      judge();
    } else if (ready == 2) {
      co_await limit->tick();
      limit_passed = true;
      judge();
    } else {
      auto text = status.try_recv();
      if (!text) {
        if (text.error() == rt::RecvError::Closed)
          co_return;
        continue;
      }
      (void)emitter->emit_all(kDepthStatusEvent, serialize_depth_status(*text));
    }
  }
}

namespace {

boost::asio::awaitable<void> luld_loop(std::shared_ptr<shell::Emitter> emitter,
                                       std::shared_ptr<BackendState> state, std::string symbol,
                                       brellix::ItemReceiver<brellix::LuldBands> luld,
                                       ShutdownReceiver shutdown) {
  bool enabled = false;
  {
    auto g = co_await state->settings.lock();
    enabled = g->l2.luld_enabled;
  }
  if (enabled)
    (void)emit_luld_connection_status(*emitter, true);
  auto on_item = [&](brellix::LuldBands b) -> boost::asio::awaitable<void> {
    (void)emitter->emit_all(kLuldUpdateEvent, serialize_luld_update(symbol, b));
    co_return;
  };
  co_await drain(luld, shutdown, on_item);
  (void)emit_luld_connection_status(*emitter, false);
}

}  // namespace

// A failed loop ends the bands as their stream's end does.
boost::asio::awaitable<void> luld_task(std::shared_ptr<shell::Emitter> emitter,
                                       std::shared_ptr<BackendState> state, std::string symbol,
                                       brellix::ItemReceiver<brellix::LuldBands> luld,
                                       ShutdownReceiver shutdown) {
  auto loop =
      luld_loop(emitter, std::move(state), std::move(symbol), std::move(luld), std::move(shutdown));
  std::optional<std::string> failure = co_await failure_of(std::move(loop));
  if (!failure)
    co_return;
  log()->error("L2 LULD task failed: {}", *failure);
  (void)emit_luld_connection_status(*emitter, false);
}

}  // namespace morvalen::app::market_data
