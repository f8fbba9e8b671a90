#include "app/market_data/depth_emission.hpp"

#include <utility>

#include "app/market_data/events.hpp"
#include "app/payloads/emit.hpp"
#include "brellix/book/metrics.hpp"

namespace morvalen::app::market_data {

namespace {

// A failed send is ignored: the next update carries the whole ladder again.
void send_ladder(shell::Emitter& emitter, DepthFold ladder, const brellix::PressureReading& reading,
                 double total_volume, double vwap) {
  (void)emit_depth_update(emitter,
                          to_depth_payload(std::move(ladder), reading, total_volume, vwap));
}

}  // namespace

boost::asio::awaitable<void> emit_depth_ladder(shell::Emitter& emitter, BackendState& state,
                                               DepthFold ladder) {
  brellix::PressureReading reading;
  {
    auto g = co_await state.pressure_metrics.lock();
    reading = brellix::update_book_metrics(*g, ladder.bids, ladder.asks, ladder.best_bid);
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
  send_ladder(emitter, std::move(ladder), reading, total_volume, vwap);
}

void emit_depth_ladder_blocking(shell::Emitter& emitter, BackendState& state, DepthFold ladder) {
  brellix::PressureReading reading;
  {
    auto g = state.pressure_metrics.blocking_lock();
    reading = brellix::update_book_metrics(*g, ladder.bids, ladder.asks, ladder.best_bid);
  }
  const double total_volume = *state.total_volume.blocking_lock();
  const double vwap = *state.vwap.blocking_lock();
  send_ladder(emitter, std::move(ladder), reading, total_volume, vwap);
}

}  // namespace morvalen::app::market_data
