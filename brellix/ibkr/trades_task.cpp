/*
 * Keeps a tick-by-tick trade subscription going for one symbol and sends its trades on as prints.
 * The outer loop subscribes and passes the subscription to an inner loop, which reads until the
 * stream ends or there is a reason to stop; the outer loop then releases it and either finishes or
 * pauses and subscribes again. The task finishes when the receiver is gone, the session shuts
 * down, the connection is closed or TWS refuses the request. On a refusal it first sets the shared
 * handover flag, which lets RT Volume supply the prints.
 */
#include "brellix/ibkr/trades_task.hpp"

#include <utility>
#include <variant>

#include <spdlog/spdlog.h>

#include "brellix/ibkr/decode.hpp"
#include "brellix/ibkr/log.hpp"

namespace brellix {

namespace tws = morvalen::tws;

namespace {
constexpr int kTickByTickRefused = 10189;

// Ended lets the caller subscribe again if the connection is still up; Stop finishes the task.
enum class Streamed { Ended, Stop };

boost::asio::awaitable<Streamed> stream_trades(tws::AsyncSubscription& sub,
                                               const std::string& symbol,
                                               const ItemSender<TradePrint>& tx,
                                               const TapeHandover& handover,
                                               SessionShutdown& shutdown) {
  for (;;) {
    const Woken woken = co_await wait_answer(sub, tx, shutdown);
    if (woken == Woken::ReceiverGone) {
      ibkr_log()->debug("Trade receiver dropped for {}", symbol);
      co_return Streamed::Stop;
    }
    if (woken == Woken::Shutdown) {
      ibkr_log()->debug("Tick-by-tick trades for {} stopped: market-data session ended", symbol);
      co_return Streamed::Stop;
    }
    // Any state other than an item counts as the end of the stream.
    tws::TryRead read = sub.try_next();
    if (read.state != tws::ReadState::Item)
      co_return Streamed::Ended;
    tws::Message& m = *read.item;
    if (auto* trade = std::get_if<tws::TickByTickTrade>(&m)) {
      TradePrint print = tick_trade_print(*trade);
      auto sent = co_await tx.send(std::move(print));
      // The receiver can go between the wait and the send, so a failed send is handled like the
      // wait's own report.
      if (!sent) {
        ibkr_log()->debug("Trade receiver dropped for {}", symbol);
        co_return Streamed::Stop;
      }
    } else if (auto* error = std::get_if<tws::TwsError>(&m)) {
      // Only this code gives up the subscription; other errors are logged and reading goes on.
      if (error->code == kTickByTickRefused) {
        ibkr_log()->warn(
            "Tick-by-tick not supported for {} \u2014 using RT Volume fallback for T&S", symbol);
        handover->store(true);
        co_return Streamed::Stop;
      }
      ibkr_log()->warn("Trade tick error for {}: {}", symbol, error->display());
    }
  }
}
}  // namespace

boost::asio::awaitable<void> trades_subscription_task(tws::Contract contract, std::string symbol,
                                                      ItemSender<TradePrint> trades_tx,
                                                      SharedTwsClient client, TapeHandover handover,
                                                      SessionShutdown shutdown,
                                                      FeedTimings timings) {
  for (;;) {
    // Checked on every round before subscribing, so a session that has already ended sends no new
    // request.
    if (shutdown.fired()) {
      ibkr_log()->debug("Tick-by-tick trades for {} stopped: market-data session ended", symbol);
      co_return;
    }
    auto sub = co_await client.tick_by_tick(contract, "AllLast", 0, false);
    if (!sub) {
      if (!client.is_connected()) {
        ibkr_log()->warn("Tick-by-tick trades for {} stopped: TWS connection closed ({})", symbol,
                         sub.error().display());
        co_return;
      }
      ibkr_log()->warn("Failed to subscribe to trades for {}: {}, retrying in 2s...", symbol,
                       sub.error().display());
    } else {
      ibkr_log()->info("Trade tick subscription active for {}", symbol);
      const Streamed how = co_await stream_trades(*sub, symbol, trades_tx, handover, shutdown);
      // Comes before the result is looked at, so the subscription is given up on every path,
      // including before a retry.
      sub->release();
      if (how == Streamed::Stop)
        co_return;
      if (!client.is_connected()) {
        ibkr_log()->warn("Tick-by-tick trades for {} stopped: TWS connection closed", symbol);
        co_return;
      }
      ibkr_log()->warn("Trade tick stream ended for {}, re-subscribing in 2s...", symbol);
    }
    if (trades_tx.is_closed()) {
      ibkr_log()->debug("Trade receiver dropped for {}, stopping retry loop", symbol);
      co_return;
    }
    // A lost receiver or a shutdown cuts the pause short, so neither has to wait for the next
    // attempt.
    const Woken woken = co_await wait_retry(timings.retry_pause, trades_tx, shutdown);
    if (woken == Woken::ReceiverGone) {
      ibkr_log()->debug("Trade receiver dropped for {}, stopping retry loop", symbol);
      co_return;
    }
    if (woken == Woken::Shutdown) {
      ibkr_log()->debug("Tick-by-tick trades for {} stopped: market-data session ended", symbol);
      co_return;
    }
  }
}

}  // namespace brellix
