#include "app/trading/stream_values.hpp"

#include <date/date.h>
#include <date/tz.h>

namespace morvalen::app::trading {

namespace {

using std::chrono::milliseconds;

// The zone's canonical name; some systems install no legacy aliases.
// Null when the time-zone database lacks it.
const date::time_zone* new_york() {
  static const date::time_zone* zone = []() -> const date::time_zone* {
    try {
      return date::locate_zone("America/New_York");
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return zone;
}

std::int64_t epoch_ms(date::sys_time<milliseconds> t) {
  return t.time_since_epoch().count();
}

std::vector<brellix::AggregatedLevel> ladder_side(
    const std::vector<core::BrokerDepthLevel>& levels) {
  std::vector<brellix::AggregatedLevel> out;
  out.reserve(levels.size());
  for (const auto& l : levels)
    out.push_back(brellix::AggregatedLevel{l.price, l.size, l.exchanges});
  return out;
}

}  // namespace

HistoryWindow order_history_window(std::chrono::system_clock::time_point now) {
  const auto now_ms = date::floor<milliseconds>(now);
  HistoryWindow w;
  w.to = epoch_ms(now_ms);
  const date::time_zone* zone = new_york();
  if (!zone) {
    w.from = epoch_ms(date::floor<date::days>(now_ms));
    return w;
  }
  const auto local = zone->to_local(now_ms);
  const auto midnight = date::floor<date::days>(local);
  const date::local_info info = zone->get_info(midnight);
  switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:
      // The first offset is the earlier instant of a repeated local time.
      w.from =
          epoch_ms(date::sys_time<milliseconds>(midnight.time_since_epoch() - info.first.offset));
      break;
    case date::local_info::nonexistent:
      w.from = w.to - std::chrono::duration_cast<milliseconds>(std::chrono::hours(18)).count();
      break;
  }
  return w;
}

std::string trade_time_text(std::int64_t ms) {
  // 0001-01-01 and 9999-12-31T23:59:59.999 UTC.
  constexpr std::int64_t kFirst = -62135596800000;
  constexpr std::int64_t kLast = 253402300799999;
  const date::time_zone* zone = new_york();
  if (ms < kFirst || ms > kLast || !zone)
    return std::string();
  const date::sys_time<milliseconds> t{milliseconds(ms)};
  const auto local = zone->to_local(t);
  return date::format("%H:%M:%S", local);
}

void add_print(VwapSums& sums, double price, double size) {
  sums.notional += price * size;
  sums.volume += size;
  if (sums.volume > 0.0)
    sums.vwap = sums.notional / sums.volume;
}

market_data::DepthFold broker_ladder(const core::broker_event::Depth& depth) {
  market_data::DepthFold ladder;
  ladder.symbol = depth.symbol;
  ladder.bids = ladder_side(depth.bids);
  ladder.asks = ladder_side(depth.asks);
  if (!depth.bids.empty())
    ladder.best_bid = depth.bids.front().price;
  if (!depth.asks.empty())
    ladder.best_ask = depth.asks.front().price;
  if (ladder.best_bid && ladder.best_ask)
    ladder.spread = *ladder.best_ask - *ladder.best_bid;
  return ladder;
}

}  // namespace morvalen::app::trading
