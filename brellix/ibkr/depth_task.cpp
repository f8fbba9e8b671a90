#include "brellix/ibkr/depth_task.hpp"

#include <utility>
#include <variant>
#include <vector>

#include <spdlog/spdlog.h>

#include "brellix/ibkr/decode.hpp"
#include "brellix/ibkr/log.hpp"

namespace brellix {

namespace tws = morvalen::tws;

namespace {
constexpr int kDepthReset = 317;

enum class Streamed { Ended, Stop };

// Forwards the rows of one open subscription until it ends (Ended) or the task must stop.
boost::asio::awaitable<Streamed> stream_rows(tws::AsyncSubscription& sub, const std::string& symbol,
                                             const ItemSender<BookLevelUpdate>& tx,
                                             ShownRows& shown, SessionShutdown& shutdown) {
  for (;;) {
    const Woken woken = co_await wait_answer(sub, tx, shutdown);
    if (woken == Woken::ReceiverGone) {
      ibkr_log()->debug("Depth receiver dropped for {}", symbol);
      co_return Streamed::Stop;
    }
    if (woken == Woken::Shutdown) {
      ibkr_log()->debug("Market depth for {} stopped: market-data session ended", symbol);
      co_return Streamed::Stop;
    }
    tws::TryRead read = sub.try_next();
    if (read.state != tws::ReadState::Item)
      co_return Streamed::Ended;
    tws::Message& m = *read.item;
    if (auto* row = std::get_if<tws::DepthRow>(&m)) {
      BookLevelUpdate update = depth_update(*row);
      shown.apply(update);
      auto sent = co_await tx.send(std::move(update));
      if (!sent) {
        ibkr_log()->debug("Depth receiver dropped for {}", symbol);
        co_return Streamed::Stop;
      }
    } else if (auto* notice = std::get_if<tws::Notice>(&m)) {
      ibkr_log()->warn("Depth notice for {}: {}", symbol, notice->message);
    } else if (auto* error = std::get_if<tws::TwsError>(&m)) {
      ibkr_log()->warn("Depth error for {}: {}", symbol, error->display());
      if (error->code == kDepthReset) {
        std::vector<BookLevelUpdate> removals = shown.clear();
        for (BookLevelUpdate& removal : removals) {
          auto sent = co_await tx.send(std::move(removal));
          if (!sent) {
            ibkr_log()->debug("Depth receiver dropped for {}", symbol);
            co_return Streamed::Stop;
          }
        }
      }
    }
  }
}
}  // namespace

boost::asio::awaitable<void> depth_subscription_task(tws::Contract contract, std::int32_t rows,
                                                     SharedTwsClient client, std::string symbol,
                                                     ItemSender<BookLevelUpdate> depth_tx,
                                                     SessionShutdown shutdown,
                                                     FeedTimings timings) {
  ShownRows shown;  // across re-subscriptions: the book keeps rows of earlier ones too
  for (;;) {
    if (shutdown.fired()) {
      ibkr_log()->debug("Market depth for {} stopped: market-data session ended", symbol);
      co_return;
    }
    auto sub = co_await client.market_depth(contract, rows, true);
    if (!sub) {
      if (!client.is_connected()) {
        ibkr_log()->warn("Market depth for {} stopped: TWS connection closed ({})", symbol,
                         sub.error().display());
        co_return;
      }
      ibkr_log()->warn("Failed to subscribe to market depth for {}: {}, retrying in 2s...", symbol,
                       sub.error().display());
    } else {
      ibkr_log()->info("Market depth subscription active for {}", symbol);
      const Streamed how = co_await stream_rows(*sub, symbol, depth_tx, shown, shutdown);
      sub->release();
      if (how == Streamed::Stop)
        co_return;
      if (!client.is_connected()) {
        ibkr_log()->warn("Market depth for {} stopped: TWS connection closed", symbol);
        co_return;
      }
      ibkr_log()->warn("Market depth stream ended for {}, re-subscribing in 2s...", symbol);
    }
    if (depth_tx.is_closed()) {
      ibkr_log()->debug("Depth receiver dropped for {}, stopping retry loop", symbol);
      co_return;
    }
    const Woken woken = co_await wait_retry(timings.retry_pause, depth_tx, shutdown);
    if (woken == Woken::ReceiverGone) {
      ibkr_log()->debug("Depth receiver dropped for {}, stopping retry loop", symbol);
      co_return;
    }
    if (woken == Woken::Shutdown) {
      ibkr_log()->debug("Market depth for {} stopped: market-data session ended", symbol);
      co_return;
    }
  }
}

}  // namespace brellix
