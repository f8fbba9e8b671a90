#include "app/market_data/failed_connect.hpp"

#include <optional>
#include <tuple>

#include "app/backend/backend_state.hpp"
#include "app/market_data/connect_l2.hpp"
#include "app/market_data/symbol_text.hpp"
#include "app/payloads/emit.hpp"
#include "core/records/record.hpp"

namespace morvalen::app::market_data {
namespace {

// "l2-connection-status" after a failed connect, its members in name order.
struct FailedConnectStatus {
  bool connected = false;
  std::optional<std::string> level;
  std::optional<std::string> protocol;
  std::string symbol;
};

}  // namespace
}  // namespace morvalen::app::market_data

namespace morvalen::core {

template <>
struct RecordInfo<app::market_data::FailedConnectStatus> {
  using S = app::market_data::FailedConnectStatus;
  static constexpr std::string_view name = "FailedConnectStatus";
  static constexpr auto fields =
      std::make_tuple(field<FlagKind, &S::connected>("connected", "connected"),
                      field<OptText, &S::level>("level", "level"),
                      field<OptText, &S::protocol>("protocol", "protocol"),
                      field<TextKind, &S::symbol>("symbol", "symbol"));
};

}  // namespace morvalen::core

namespace morvalen::app::market_data {

std::string serialize_failed_connect_status(const std::string& symbol) {
  FailedConnectStatus status;
  status.symbol = symbol;
  return core::record_to_json_text(status);
}

boost::asio::awaitable<void> report_failed_reconnect(const CommandContext& ctx,
                                                     const std::string& symbol) {
  {
    auto g = co_await ctx.state->l2_stream_live.lock();
    *g = false;
  }
  (void)ctx.emitter->emit_all(kL2ConnectionStatusEvent, serialize_failed_connect_status(symbol));
}

boost::asio::awaitable<Result<void>> reconnect_l2_for_symbol(CommandContext ctx,
                                                             std::string symbol) {
  const std::string s = normalize_symbol(symbol);
  if (s.empty())
    co_return err(kEmptySymbolError);
  BackendState& state = *ctx.state;
  // Held until the failure is told, so no newer connection can speak before it. A connect
  // that took the lock since the caller looked read the saved settings already: it stays.
  auto connect_guard = co_await state.l2_connect_lock.lock();
  if (co_await live_l2_symbol(ctx) != s)
    co_return Result<void>();
  auto connected = co_await connect_l2_for_symbol_locked(ctx, s);
  if (!connected)
    co_await report_failed_reconnect(ctx, s);
  co_return connected;
}

}  // namespace morvalen::app::market_data
