#include "app/market_data/connect_l2.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "app/backend/backend_state.hpp"
#include "app/market_data/cmd_log.hpp"
#include "app/market_data/connect_common.hpp"
#include "app/market_data/connection_start.hpp"
#include "app/market_data/symbol_text.hpp"
#include "app/market_data/teardown.hpp"
#include "brellix/ibkr/direct_feed.hpp"
#include "brellix/quic_client/depth_tool_config.hpp"

namespace morvalen::app::market_data {
namespace {

using boost::asio::awaitable;

constexpr std::uint64_t kMinDepth = 10;

awaitable<void> store_depth(BackendState& state, std::uint64_t depth) {
  auto g = co_await state.l2_depth.lock();
  *g = std::max(depth, kMinDepth);
}

awaitable<Result<void>> tunnel_branch(const CommandContext& ctx, const std::string& symbol,
                                      const SourceSettings& src, ShutdownReceiver shutdown) {
  BackendState& state = *ctx.state;
  auto bind = start_ibkr_tunnel(state, src, shutdown, "L2");
  auto listener = co_await std::move(bind);
  if (!listener)
    co_return err(std::move(listener).error());

  std::uint64_t rows = 0;
  {
    auto g = co_await state.l2_depth.lock();
    rows = *g;
  }
  brellix::DepthToolConfig config = brellix::depth_config_default();
  config.depth_rows = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(rows, std::numeric_limits<std::int32_t>::max()));
  auto run = run_tunnel_feed(state, symbol, std::move(config), *listener, shutdown, false,
                             "IBKR connect via tunnel failed");
  auto feed = co_await std::move(run);
  if (!feed)
    co_return err(std::move(feed).error());

  L2Feed out;
  out.symbol = symbol;
  out.protocol = kQuicTunnelProtocol;
  out.emitter = ctx.emitter;
  out.state = ctx.state;
  out.shutdown = std::move(shutdown);
  out.depth = std::move(feed->depth_rx);
  out.streams = tws_feed_streams(*feed);
  co_return co_await finish_l2_connect(std::move(out));
}

awaitable<Result<void>> depth_service_branch(const CommandContext& ctx, const std::string& symbol,
                                             const SourceSettings& src, ShutdownReceiver shutdown) {
  BackendState& state = *ctx.state;
  auto client = start_service_client(state, symbol, src, shutdown, "L2", false);
  if (!client)
    co_return err(std::move(client).error());
  {
    auto g = co_await state.depth_command_tx.lock();
    *g = std::move(client->command_tx);
  }
  L2Feed out;
  out.symbol = symbol;
  out.protocol = src.protocol;
  out.emitter = ctx.emitter;
  out.state = ctx.state;
  out.shutdown = std::move(shutdown);
  out.depth = std::move(client->depth_rx);
  out.streams = depth_client_streams(*client);
  co_return co_await finish_l2_connect(std::move(out));
}

// connect_l2_for_symbol, with l2_connect_lock already held by the caller when `locked`.
awaitable<Result<void>> connect_l2_for_symbol_with(CommandContext ctx, std::string symbol,
                                                   bool locked) {
  std::uint64_t depth = 0;
  {
    auto g = co_await ctx.state->l2_depth.lock();
    depth = *g;
  }
  std::string s = normalize_symbol(symbol);
  if (s.empty())
    co_return err(kEmptySymbolError);
  co_await store_depth(*ctx.state, depth);
  if (locked)
    co_return co_await connect_l2_feed_locked(std::move(ctx), std::move(s));
  co_return co_await connect_l2_feed(std::move(ctx), std::move(s));
}

}  // namespace

awaitable<Result<void>> connect_l2(CommandContext ctx, std::string symbol, std::uint64_t depth) {
  std::string s = normalize_symbol(symbol);
  if (s.empty())
    co_return err(kEmptySymbolError);
  co_await store_depth(*ctx.state, depth);
  co_return co_await connect_l2_feed(std::move(ctx), std::move(s));
}

awaitable<Result<void>> connect_l2_for_symbol(CommandContext ctx, std::string symbol) {
  co_return co_await connect_l2_for_symbol_with(std::move(ctx), std::move(symbol), false);
}

awaitable<Result<void>> connect_l2_for_symbol_locked(CommandContext ctx, std::string symbol) {
  co_return co_await connect_l2_for_symbol_with(std::move(ctx), std::move(symbol), true);
}

awaitable<Result<void>> connect_l2_feed(CommandContext ctx, std::string symbol) {
  auto connect_lock = co_await ctx.state->l2_connect_lock.lock();
  co_return co_await connect_l2_feed_locked(std::move(ctx), std::move(symbol));
}

awaitable<Result<void>> connect_l2_feed_locked(CommandContext ctx, std::string symbol) {
  BackendState& state = *ctx.state;
  co_await teardown_l2_session(state);
  co_await reset_for_symbol(state, symbol);
  SourceSettings src = co_await read_source_settings(state);
  if (src.market_data_source == kBrokerSource) {
    co_await connect_broker_source(state, *ctx.emitter, symbol, "L2");
    co_return Result<void>();
  }

  ShutdownReceiver shutdown = co_await new_shutdown_signal(state);
  if (src.protocol == kQuicTunnelProtocol)
    co_return co_await tunnel_branch(ctx, symbol, src, std::move(shutdown));
  co_return co_await depth_service_branch(ctx, symbol, src, std::move(shutdown));
}

}  // namespace morvalen::app::market_data
