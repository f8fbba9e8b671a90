#include "app/market_data/connect_symbol.hpp"

#include <utility>

#include "app/backend/backend_state.hpp"
#include "app/market_data/broker_market_data.hpp"
#include "app/market_data/cmd_log.hpp"
#include "app/market_data/connect_l2.hpp"
#include "app/market_data/failed_connect.hpp"
#include "app/market_data/symbol_text.hpp"
#include "app/payloads/emit.hpp"

namespace morvalen::app::market_data {

boost::asio::awaitable<Result<void>> connect_symbol(CommandContext ctx, std::string symbol) {
  std::string s = normalize_symbol(symbol);
  if (s.empty())
    co_return err(kEmptySymbolError);
  BackendState& state = *ctx.state;
  for (auto* figure :
       {&state.vwap, &state.vwap_notional, &state.vwap_volume, &state.total_volume}) {
    auto g = co_await figure->lock();
    *g = 0.0;
  }

  // Held until a failure is told, so no newer connection can speak before it.
  auto connect_guard = co_await state.l2_connect_lock.lock();
  auto connected = co_await connect_l2_for_symbol_locked(ctx, s);
  if (!connected) {
    config_cmd_log()->warn("L2 connection failed for {}: {} \u2014 continuing with broker only", s,
                           connected.error());
    {
      auto g = co_await state.l2_symbol.lock();
      *g = s;
    }
    {
      auto g = co_await state.l2_stream_live.lock();
      *g = false;
    }
    (void)ctx.emitter->emit_all(kL2ConnectionStatusEvent, serialize_failed_connect_status(s));
  }
  connect_guard.release();

  core::BrokerHandle broker = co_await connected_broker(state);
  co_await run_broker_job(&subscribe_broker_quotes, s, std::move(broker));
  co_return Result<void>();
}

}  // namespace morvalen::app::market_data
