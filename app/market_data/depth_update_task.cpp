#include "app/market_data/depth_update_task.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <optional>
#include <utility>

#include "app/market_data/depth_fold.hpp"
#include "app/market_data/events.hpp"
#include "app/market_data/log.hpp"
#include "app/market_data/shutdown_signal.hpp"
#include "app/payloads/emit.hpp"
#include "platform/rt/wait_any.hpp"

namespace morvalen::app::market_data {

boost::asio::awaitable<void> emit_depth(shell::Emitter& emitter, BackendState& state) {
  std::uint64_t depth = 0;
  {
    auto g = co_await state.l2_depth.lock();
    depth = *g;
  }
  DepthFold fold;
  {
    auto g = co_await state.order_book.lock();
    fold = fold_depth(*g, depth);
  }
  brellix::PressureReading reading;
  {
    auto g = co_await state.pressure_metrics.lock();
    reading = brellix::update_book_metrics(*g, fold.bids, fold.asks, fold.best_bid);
  }
  double total_volume = 0.0;
  {
    auto g = co_await state.total_volume.lock();
    total_volume = *g;
  }
  double vwap = 0.0;
  {
    auto g = co_await state.vwap.lock();
    vwap = *g;
  }
  (void)emit_depth_update(emitter, to_depth_payload(std::move(fold), reading, total_volume, vwap));
}

boost::asio::awaitable<void> depth_update_task(
    std::shared_ptr<shell::Emitter> emitter, std::shared_ptr<BackendState> state,
    brellix::ItemReceiver<brellix::BookLevelUpdate> updates, ShutdownReceiver shutdown,
    std::shared_ptr<TickClock> clock) {
  return depth_update_task(std::move(emitter), std::move(state), std::move(updates),
                           std::move(shutdown), std::move(clock), nullptr);
}

boost::asio::awaitable<void> depth_update_task(
    std::shared_ptr<shell::Emitter> emitter, std::shared_ptr<BackendState> state,
    brellix::ItemReceiver<brellix::BookLevelUpdate> updates, ShutdownReceiver shutdown,
    std::shared_ptr<TickClock> clock, std::shared_ptr<std::atomic<bool>> link) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::unique_ptr<TickSource> ticker = clock->ticker(executor, kEmitPeriod);
  bool changed = false;
  // The client raises its flag before it hands over the first item of a connection, so a look
  // before each item finds every rise before that connection's rows are applied.
  bool link_up = false;
  auto start_again_on_rise = [&]() -> boost::asio::awaitable<void> {
    if (!link)
      co_return;
    const bool up = link->load();
    const bool rose = up && !link_up;
    link_up = up;
    if (!rose)
      co_return;
    std::string symbol;
    {
      auto g = co_await state->order_book.lock();
      symbol = g->symbol;
      *g = brellix::new_order_book(std::move(symbol));
    }
    {
      auto g = co_await state->pressure_metrics.lock();
      brellix::reset_book_metrics(*g);
    }
    changed = true;
  };
  // Updates applied while a tick was already due. Past what the channel could hold when the
  // tick fell due, the tick goes first, so sustained input never starves the ladder.
  std::size_t applied_while_due = 0;
  auto tick_goes_first = [&] {
    return applied_while_due >= brellix::kDepthChannelCapacity && ticker->poll_ready();
  };
  // An item taken in a batch that stopped before applying it, because the link changed just
  // before it: it is applied once the change is taken in (the book started again on a rise).
  std::optional<brellix::BookLevelUpdate> held;

  for (;;) {
    // Not a conditional expression: g++ 12 mishandles a co_await in one arm of one.
    std::size_t ready = 1;
    if (!held)
      ready = co_await rt::wait_any(shutdown, updates, *ticker);
    if (ready == 1 && tick_goes_first())
      ready = 2;
    if (ready == 0) {
      const bool stop = co_await stop_requested(shutdown);
      if (stop) {
        log()->info("L2 depth background task shutting down");
        co_return;
      }
    } else if (ready == 1) {
      if (held)
        co_await start_again_on_rise();
      // What the channel holds goes in under one lock, at most a channel's worth at a time so
      // the lock is never held for long. The link is looked at after each item is taken: a
      // change ends the batch, and that item waits until a rise has started the book again.
      bool ended = false;
      std::size_t taken = 0;
      {
        auto g = co_await state->order_book.lock();
        while (taken < brellix::kDepthChannelCapacity) {
          std::optional<brellix::BookLevelUpdate> update = std::move(held);
          held.reset();
          if (!update) {
            auto next = updates.try_recv();
            if (!next) {
              ended = next.error() == rt::RecvError::Closed;
              break;
            }
            update.emplace(std::move(*next));
            if (link && link->load() != link_up) {
              held = std::move(update);
              break;
            }
          }
          brellix::book_apply_update(*g, *update);
          ++taken;
          changed = true;
          if (ticker->poll_ready() && ++applied_while_due >= brellix::kDepthChannelCapacity)
            break;
        }
      }
      if (!ended)
        continue;
      log()->info("L2 depth stream ended");
      {
        auto g = co_await state->l2_stream_live.lock();
        *g = false;
      }
      std::optional<std::string> symbol;
      {
        auto g = co_await state->l2_symbol.lock();
        symbol = *g;
      }
      L2ConnectionStatusPayload status;
      status.connected = false;
      status.symbol = std::move(symbol);
      (void)emit_l2_connection_status(*emitter, status);
      co_return;
    } else {
      co_await ticker->tick();
      applied_while_due = 0;
      co_await start_again_on_rise();
      const bool refresh = state->depth_refresh.exchange(false);
      if (!refresh && !changed)
        continue;
      co_await emit_depth(*emitter, *state);
      changed = false;
    }
  }
}

}  // namespace morvalen::app::market_data
