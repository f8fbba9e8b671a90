#include "app/trading/streamer.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/backend/backend_state.hpp"
#include "app/market_data/depth_emission.hpp"
#include "app/payloads/emit.hpp"
#include "app/trading/emit_logged.hpp"
#include "app/trading/log.hpp"
#include "app/trading/pending_switch.hpp"
#include "app/trading/stream_values.hpp"
#include "platform/rt/exception_text.hpp"

namespace morvalen::app::trading {

namespace {

namespace ev = core::broker_event;
using Clock = std::chrono::steady_clock;

bool stop_asked(BackendState& state, std::uint64_t generation) {
  if (state.broker_generation.load() != generation)
    return true;
  return *state.disconnect_requested.blocking_lock();
}

void forward_orders(BackendState& state, const ev::Orders& e) {
  auto journal = state.order_log_tx.blocking_lock();
  if (*journal)
    journal::journal_orders(**journal, e.account_id, e.orders);
}

void forward_locate(shell::Emitter& emitter, const ev::ShortLocateUpdate& e) {
  const core::ShortLocateRequest& r = e.request;
  log()->info("[stream] ShortLocateUpdate: id={} symbol={} status={}", r.id, r.symbol,
              core::short_locate_status_name(r.status));
  emit_to_all_logged(emitter, "stream/locate-update", kShortLocateUpdateEvent, r);
}

void forward_destinations(shell::Emitter& emitter, const ev::ShortLocateDestinations& e) {
  log()->info("[stream] ShortLocateDestinations: {}", quoted_list(e.destinations));
  emit_to_all_logged(emitter, "stream/locate-destinations", kShortLocateDestinationsEvent,
                     e.destinations);
}

// The symbol check and the update share the symbol's lock, so a print of a symbol that is no
// longer active never lands in the new symbol's figures.
void forward_volume(BackendState& state, const ev::PriceUpdate& e) {
  if (!e.quote.volume)
    return;
  auto symbol = state.l2_symbol.blocking_lock();
  if (!*symbol || **symbol != e.quote.symbol)
    return;
  *state.total_volume.blocking_lock() = static_cast<double>(*e.quote.volume);
}

void forward_depth(BackendState& state, shell::Emitter& emitter, const ev::Depth& e) {
  {
    auto symbol = state.l2_symbol.blocking_lock();
    if (!*symbol || **symbol != e.symbol)
      return;
  }
  market_data::emit_depth_ladder_blocking(emitter, state, broker_ladder(e));
}

void forward_trade(BackendState& state, shell::Emitter& emitter, const ev::Trades& e) {
  {
    auto symbol = state.l2_symbol.blocking_lock();
    if (!*symbol || **symbol != e.symbol)
      return;
    auto notional = state.vwap_notional.blocking_lock();
    auto volume = state.vwap_volume.blocking_lock();
    auto vwap = state.vwap.blocking_lock();
    VwapSums sums{*notional, *volume, *vwap};
    add_print(sums, e.price, e.size);
    *notional = sums.notional;
    *volume = sums.volume;
    *vwap = sums.vwap;
  }
  TradeUpdatePayload print{trade_time_text(e.time), e.price, e.size, e.exchange};
  (void)emitter.emit_to(kMainWindow, kTradeUpdateEvent, serialize_trade_update(print));
}

void forward(BackendState& state, shell::Emitter& emitter, const core::BrokerEvent& event) {
  if (auto* e = std::get_if<ev::Orders>(&event))
    forward_orders(state, *e);
  else if (auto* e = std::get_if<ev::ShortLocateUpdate>(&event))
    forward_locate(emitter, *e);
  else if (auto* e = std::get_if<ev::ShortLocateDestinations>(&event))
    forward_destinations(emitter, *e);
  else if (auto* e = std::get_if<ev::PriceUpdate>(&event))
    forward_volume(state, *e);
  else if (auto* e = std::get_if<ev::Depth>(&event))
    forward_depth(state, emitter, *e);
  else if (auto* e = std::get_if<ev::Trades>(&event))
    forward_trade(state, emitter, *e);
}

// The orders the trading state held before and after the event.
struct OrderCounts {
  std::size_t before = 0;
  std::size_t after = 0;
};

OrderCounts apply(BackendState& state, shell::Emitter& emitter, core::BrokerEvent event,
                  core::OrderTexts& texts) {
  std::optional<core::AppState> copy;
  OrderCounts counts;
  {
    auto app = state.trading_state.blocking_lock();
    if (!*app)
      return counts;
    const bool positions = std::holds_alternative<ev::Positions>(event);
    const bool orders = std::holds_alternative<ev::Orders>(event);
    counts.before = counts.after = (*app)->orders.size();
    if (!settle_pending_switch(*state.pending_switch.blocking_lock(), **app, event))
      return counts;
    if (!(*app)->apply_event(std::move(event)))
      return counts;
    counts.after = (*app)->orders.size();
    if (positions)
      ++state.streamed_positions;
    if (orders)
      ++state.streamed_orders;
    // The copy sent is the state this event made, taken under the same lock.
    copy = **app;
  }
  (void)emit_state_update(emitter, *copy, texts);
  return counts;
}

OrderCounts handle(const CommandContext& ctx, core::BrokerEvent event, core::OrderTexts& texts) {
  forward(*ctx.state, *ctx.emitter, event);
  return apply(*ctx.state, *ctx.emitter, std::move(event), texts);
}

// The stream ended without a disconnect: the broker is gone, unless a newer connection has
// taken its place meanwhile.
void report_unexpected_end(BackendState& state, shell::Emitter& emitter, std::uint64_t generation) {
  {
    auto broker = state.broker.blocking_lock();
    if (state.broker_generation.load() != generation)
      return;
    log()->warn("[diag/stream] unexpected broker disconnect — notifying frontend");
    *state.broker_connected.blocking_lock() = false;
    broker->reset();
  }
  const bool reconnect = state.settings.blocking_lock()->ui.auto_reconnect;
  BrokerConnectionPayload status{
      false, std::nullopt,
      reconnect ? "Disconnected — reconnecting..." : "Disconnected (server closed connection)"};
  emit_to_all_logged(emitter, "stream/unexpected-disconnect", kConnectionStatusEvent, status);
  if (reconnect)
    emit_to_all_logged(emitter, "stream/auto-reconnect", kAutoReconnectEvent,
                       kAutoReconnectPayload);
}

// However the loop ended: unless a stop was asked for, the broker is gone.
void end_stream(BackendState& state, shell::Emitter& emitter, std::uint64_t generation,
                std::uint64_t iter, std::uint64_t timeouts) {
  try {
    log()->info("[diag/stream] streamer thread exiting iter={} timeouts={}", iter, timeouts);
    if (stop_asked(state, generation))
      return;
    report_unexpected_end(state, emitter, generation);
  } catch (...) {
    log()->error("[diag/stream] unexpected end not fully reported: {}",
                 rt::current_exception_text());
  }
}

}  // namespace

void handle_broker_event(const CommandContext& ctx, core::BrokerEvent event) {
  core::OrderTexts texts;
  (void)handle(ctx, std::move(event), texts);
}

void broker_event_streamer(CommandContext ctx, core::EventStreamStarter starter,
                           std::uint64_t generation) {
  BackendState& state = *ctx.state;
  std::uint64_t iter = 0;
  std::uint64_t timeouts = 0;
  try {
    log()->info("[diag/stream] streamer thread starting");
    auto heartbeat = Clock::now();
    std::optional<core::EventStream> stream;
    try {
      stream.emplace(starter.start());
    } catch (...) {
      // A failed start ends the stream like a closed one.
    }
    if (stream) {
      // Nobody receives any more once this ends: the adapter's thread notices and ends by itself.
      struct Release {
        core::EventStream& s;
        ~Release() {
          s.events = {};
          if (s.reader.joinable())
            s.reader.detach();
        }
      } release{*stream};
      // The texts of the orders of this stream's last "state-update".
      core::OrderTexts texts;
      for (;;) {
        auto next = stream->events.recv_for(state.timings.event_wait);
        if (!next) {
          if (next.error() == rt::RecvError::Closed) {
            log()->warn(
                "[diag/stream] channel disconnected — server closed connection iter={} "
                "timeouts={}",
                iter, timeouts);
            break;
          }
          ++timeouts;
          if (timeouts == 1 || timeouts % 12 == 0)
            log()->info(
                "[diag/stream] recv_timeout (no broker events for >=5s) iter={} timeouts={}", iter,
                timeouts);
          if (stop_asked(state, generation))
            break;
          continue;
        }
        ++iter;
        const auto now = Clock::now();
        if (now - heartbeat >= std::chrono::seconds(30)) {
          log()->info("[diag/stream] heartbeat iter={} timeouts={}", iter, timeouts);
          heartbeat = now;
        }
        if (stop_asked(state, generation))
          break;
        const OrderCounts counts = handle(ctx, std::move(*next), texts);
        // Orders gone from the list are gone from the next answer too: their kept texts
        // would only hold memory until a window asks again.
        if (counts.after < counts.before)
          *state.answer_order_texts.blocking_lock() = core::OrderTexts{};
      }
    }
  } catch (...) {
    // A loop that fails has still ended: it is reported below like a closed stream.
    log()->error("[diag/stream] streamer failed: {}", rt::current_exception_text());
  }
  end_stream(state, *ctx.emitter, generation, iter, timeouts);
}

}  // namespace morvalen::app::trading
