#include "brellix/ibkr/rt_volume_task.hpp"

#include <utility>
#include <variant>

#include <spdlog/spdlog.h>

#include "brellix/ibkr/decode.hpp"
#include "brellix/ibkr/log.hpp"

namespace brellix {

namespace tws = morvalen::tws;

namespace {
constexpr int kVolumeTick = 8;
constexpr int kRtVolumeTick = 48;
constexpr double kVolumeLot = 100.0;  // TWS gives the day's volume in lots of 100 shares

enum class Streamed { Ended, Stop };

struct Outputs {
  const ItemSender<VolumeUpdate>& volume_tx;
  const ItemSender<TradePrint>& trades_tx;
  const TapeHandover& handover;
};

boost::asio::awaitable<Streamed> stream_ticks(tws::AsyncSubscription& sub,
                                              const std::string& symbol, Outputs out,
                                              SessionShutdown& shutdown) {
  for (;;) {
    const Woken woken = co_await wait_answer(sub, out.volume_tx, shutdown);
    if (woken == Woken::ReceiverGone) {
      ibkr_log()->debug("Volume receiver dropped for {}", symbol);
      co_return Streamed::Stop;
    }
    if (woken == Woken::Shutdown) {
      ibkr_log()->debug("RT Volume for {} stopped: market-data session ended", symbol);
      co_return Streamed::Stop;
    }
    tws::TryRead read = sub.try_next();
    if (read.state != tws::ReadState::Item)
      co_return Streamed::Ended;
    tws::Message& m = *read.item;
    if (auto* size = std::get_if<tws::TickSize>(&m)) {
      if (size->tick_type != kVolumeTick)
        continue;
      VolumeUpdate update{size->size.value_or(0.0) * kVolumeLot, 0.0};
      auto sent = co_await out.volume_tx.send(update);
      if (!sent) {
        ibkr_log()->debug("Volume receiver dropped for {}", symbol);
        co_return Streamed::Stop;
      }
    } else if (auto* text = std::get_if<tws::TickString>(&m)) {
      if (text->tick_type != kRtVolumeTick)
        continue;
      auto parsed = parse_rt_volume(text->value);
      if (!parsed)
        continue;
      VolumeUpdate update{0.0, parsed->vwap};
      auto sent = co_await out.volume_tx.send(update);
      if (!sent) {
        ibkr_log()->debug("RtVolume receiver dropped for {}", symbol);
        co_return Streamed::Stop;
      }
      if (out.trades_tx.valid() && out.handover && out.handover->load()) {
        TradePrint print = rt_volume_print(*parsed);
        (void)co_await out.trades_tx.send(std::move(print));  // a gone tape only loses prints
      }
    } else if (auto* error = std::get_if<tws::TwsError>(&m)) {
      ibkr_log()->warn("RT Volume tick error for {}: {}", symbol, error->display());
    }
  }
}
}  // namespace

boost::asio::awaitable<void> rt_volume_subscription_task(
    tws::Contract contract, std::string symbol, SharedTwsClient client,
    ItemSender<VolumeUpdate> volume_tx, ItemSender<TradePrint> trades_tx, TapeHandover handover,
    SessionShutdown shutdown, FeedTimings timings) {
  const Outputs out{volume_tx, trades_tx, handover};
  for (;;) {
    if (shutdown.fired()) {
      ibkr_log()->debug("RT Volume for {} stopped: market-data session ended", symbol);
      co_return;
    }
    auto sub = co_await client.market_data(contract, "233", false, false);
    if (!sub) {
      if (!client.is_connected()) {
        ibkr_log()->warn("RT Volume for {} stopped: TWS connection closed ({})", symbol,
                         sub.error().display());
        co_return;
      }
      ibkr_log()->warn("Failed to subscribe to RT Volume for {}: {}, retrying in 2s...", symbol,
                       sub.error().display());
    } else {
      ibkr_log()->info("RT Volume subscription active for {}", symbol);
      const Streamed how = co_await stream_ticks(*sub, symbol, out, shutdown);
      sub->release();
      if (how == Streamed::Stop)
        co_return;
      if (!client.is_connected()) {
        ibkr_log()->warn("RT Volume for {} stopped: TWS connection closed", symbol);
        co_return;
      }
      ibkr_log()->warn("RT Volume stream ended for {}, re-subscribing in 2s...", symbol);
    }
    if (volume_tx.is_closed()) {
      ibkr_log()->debug("RtVolume receiver dropped for {}, stopping retry loop", symbol);
      co_return;
    }
    const Woken woken = co_await wait_retry(timings.retry_pause, volume_tx, shutdown);
    if (woken == Woken::ReceiverGone) {
      ibkr_log()->debug("RtVolume receiver dropped for {}, stopping retry loop", symbol);
      co_return;
    }
    if (woken == Woken::Shutdown) {
      ibkr_log()->debug("RT Volume for {} stopped: market-data session ended", symbol);
      co_return;
    }
  }
}

}  // namespace brellix
