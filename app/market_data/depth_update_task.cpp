#include "app/market_data/depth_update_task.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "app/market_data/depth_emission.hpp"
#include "app/market_data/depth_fold.hpp"
#include "app/market_data/gated_source.hpp"
#include "app/market_data/log.hpp"
#include "app/market_data/shutdown_signal.hpp"
#include "app/market_data/task_failure.hpp"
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
  co_await emit_depth_ladder(emitter, state, std::move(fold));
}

boost::asio::awaitable<void> depth_update_task(
    std::shared_ptr<shell::Emitter> emitter, std::shared_ptr<BackendState> state,
    brellix::ItemReceiver<brellix::BookLevelUpdate> updates, ShutdownReceiver shutdown,
    std::shared_ptr<TickClock> clock) {
  return depth_update_task(std::move(emitter), std::move(state), std::move(updates),
                           std::move(shutdown), std::move(clock), nullptr);
}

namespace {

boost::asio::awaitable<void> depth_update_loop(
    std::shared_ptr<shell::Emitter> emitter, std::shared_ptr<BackendState> state,
    brellix::ItemReceiver<brellix::BookLevelUpdate> updates, ShutdownReceiver shutdown,
    std::shared_ptr<TickClock> clock, std::shared_ptr<rt::Flag> link) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::unique_ptr<TickSource> ticker = clock->ticker(executor, kEmitPeriod);
  bool changed = false;
  // The first tick is at once; after it the task waits for one only with something to send.
  bool first_tick = true;
  // The client raises its flag before it hands over the first item of a connection, so a look
  // after each take from the channel finds every rise before that connection's rows are applied.
  bool link_up = false;
  rt::Flag no_link;  // never changes
  rt::Flag& link_flag = link ? *link : no_link;
  auto refresh_requested = state->depth_refresh.is(true);
  WantedTicks ticks(*ticker);
  Gated<rt::Flag::Is> refresh(refresh_requested, false);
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
    ticks.want(true);
  };
  // Updates applied while a tick was already due. Past what the channel could hold when the
  // tick fell due, the tick goes first, so sustained input never starves the ladder.
  std::size_t applied_while_due = 0;
  auto tick_goes_first = [&] {
    return applied_while_due >= brellix::kDepthChannelCapacity && ticker->poll_ready();
  };
  // Rows taken from the channel and not yet applied: what the channel holds comes out under
  // one lock, so the client pushing rows and this task taking them rarely meet on it. They
  // stay here when a batch stops early (the tick's turn, or the link changed as they came).
  std::deque<brellix::BookLevelUpdate> taken_rows;

  for (;;) {
    // Not a conditional expression: g++ 12 mishandles a co_await in one arm of one.
    std::size_t ready = 1;
    ticks.want(first_tick || changed || state->depth_refresh.load());
    refresh.set_open(!ticks.is_open());
    if (taken_rows.empty()) {
      auto link_moved = link_flag.is(!link_up);
      ready = co_await rt::wait_any(shutdown, updates, ticks, refresh, link_moved);
    } else if (shutdown.poll_ready()) {
      ready = 0;
    }
    if (ready == 1 && tick_goes_first())
      ready = 2;
    if (ready == 0) {
      const bool stop = co_await stop_requested(shutdown);
      if (stop) {
        log()->info("L2 depth background task shutting down");
        co_return;
      }
    } else if (ready == 1) {
      if (!taken_rows.empty())
        co_await start_again_on_rise();
      // At most a channel's worth goes in under one book lock, so the lock is never held for
      // long. The link is looked at after each take: rows taken after a change wait until the
      // change is taken in (on a rise, the book starts again before them).
      bool ended = false;
      std::size_t applied = 0;
      {
        auto g = co_await state->order_book.lock();
        while (applied < brellix::kDepthChannelCapacity) {
          if (taken_rows.empty()) {
            auto n = updates.try_recv_many(taken_rows, brellix::kDepthChannelCapacity - applied);
            if (!n) {
              ended = n.error() == rt::RecvError::Closed;
              break;
            }
            if (link && link->load() != link_up)
              break;
          }
          brellix::book_apply_update(*g, taken_rows.front());
          taken_rows.pop_front();
          ++applied;
          changed = true;
          ticks.want(true);
          if (ticker->poll_ready() && ++applied_while_due >= brellix::kDepthChannelCapacity)
            break;
        }
      }
      if (!ended)
        continue;
      log()->info("L2 depth stream ended");
      co_await report_feed_lost(*emitter, *state);
      co_return;
    } else if (ready == 3) {
      continue;  // the next wait is for a tick
    } else if (ready == 4) {
      co_await start_again_on_rise();
    } else {
      co_await ticker->tick();
      first_tick = false;
      applied_while_due = 0;
      co_await start_again_on_rise();
      const bool refresh = state->depth_refresh.exchange(false);
      if (link && !link_up) {
        // A book of a link that is down is frozen: sent, it would price orders off a market
        // that has moved on. It starts again empty when the link rises, and goes out then.
        changed = false;
        continue;
      }
      if (!refresh && !changed)
        continue;
      co_await emit_depth(*emitter, *state);
      changed = false;
    }
  }
}

}  // namespace

// A loop that fails has lost the feed as surely as an ended stream: its receiver is gone, so
// the client stops too.
boost::asio::awaitable<void> depth_update_task(
    std::shared_ptr<shell::Emitter> emitter, std::shared_ptr<BackendState> state,
    brellix::ItemReceiver<brellix::BookLevelUpdate> updates, ShutdownReceiver shutdown,
    std::shared_ptr<TickClock> clock, std::shared_ptr<rt::Flag> link) {
  auto loop = depth_update_loop(emitter, state, std::move(updates), std::move(shutdown),
                                std::move(clock), std::move(link));
  std::optional<std::string> failure = co_await failure_of(std::move(loop));
  if (!failure)
    co_return;
  log()->error("L2 depth background task failed: {}", *failure);
  co_await report_feed_lost(*emitter, *state);
}

}  // namespace morvalen::app::market_data
