#include "app/market_data/connect_l1.hpp"

#include <optional>
#include <utility>

#include "app/market_data/cmd_log.hpp"
#include "app/market_data/connect_common.hpp"
#include "app/market_data/symbol_text.hpp"
#include "app/market_data/teardown.hpp"
#include "brellix/ibkr/direct_feed.hpp"
#include "brellix/quic_client/depth_tool_config.hpp"

namespace morvalen::app::market_data {
namespace {

boost::asio::awaitable<Result<void>> tunnel_branch(CommandContext& ctx, const std::string& symbol,
                                                   const SourceSettings& s,
                                                   const ShutdownReceiver& shutdown) {
  BackendState& state = *ctx.state;
  auto bind = start_ibkr_tunnel(state, s, shutdown, "L1");
  auto listener = co_await std::move(bind);
  if (!listener)
    co_return err(std::move(listener).error());
  // The level-1 feed keeps the default depth rows: it subscribes no depth.
  brellix::DepthToolConfig config = brellix::depth_config_default();
  auto run = run_tunnel_feed(state, symbol, std::move(config), *listener, shutdown, true,
                             "IBKR L1 connect via tunnel failed");
  auto feed = co_await std::move(run);
  if (!feed)
    co_return err(std::move(feed).error());

  L1Feed l1;
  l1.symbol = symbol;
  l1.protocol = kQuicTunnelProtocol;
  l1.emitter = ctx.emitter;
  l1.state = ctx.state;
  l1.shutdown = shutdown;
  l1.streams = tws_feed_streams(*feed);
  co_return co_await finish_l1_connect(std::move(l1));
}

boost::asio::awaitable<Result<void>> depth_service_branch(CommandContext& ctx,
                                                          const std::string& symbol,
                                                          const SourceSettings& s,
                                                          const ShutdownReceiver& shutdown) {
  BackendState& state = *ctx.state;
  auto started = start_service_client(state, symbol, s, shutdown, "L1", true);
  if (!started)
    co_return err(std::move(started).error());
  brellix::DepthClientHandle client = std::move(*started);

  L1Feed l1;
  l1.symbol = symbol;
  l1.protocol = s.protocol;
  l1.emitter = ctx.emitter;
  l1.state = ctx.state;
  l1.shutdown = shutdown;
  l1.streams = depth_client_streams(client);
  // The depth receiver and the command sender go with `client`: a level-1 connection keeps
  // neither, so depth_command_tx stays empty.
  co_return co_await finish_l1_connect(std::move(l1));
}

}  // namespace

boost::asio::awaitable<Result<void>> finish_l1_connect(L1Feed feed) {
  co_await announce_connected(*feed.emitter, *feed.state, feed.symbol, feed.protocol, "l1");
  co_await start_forwarding_tasks(feed.emitter, feed.state, std::move(feed.symbol),
                                  std::move(feed.protocol), "l1", std::move(feed.shutdown),
                                  std::move(feed.streams));
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> connect_l1(CommandContext ctx, std::string raw_symbol) {
  std::string symbol = normalize_symbol(raw_symbol);
  if (symbol.empty())
    co_return err(kEmptySymbolError);
  auto connect_guard = co_await ctx.state->l2_connect_lock.lock();
  co_return co_await connect_l1_locked(std::move(ctx), std::move(symbol));
}

boost::asio::awaitable<Result<void>> connect_l1_locked(CommandContext ctx, std::string symbol) {
  BackendState& state = *ctx.state;
  co_await teardown_l2_session(state);
  co_await reset_for_symbol(state, symbol);

  std::string source;
  {
    auto g = co_await state.settings.lock();
    source = g->l2.market_data_source;
  }
  // The broker source needs neither the other keys nor the credential store.
  if (source == kBrokerSource) {
    co_await connect_broker_source(state, *ctx.emitter, symbol, "L1");
    co_return Result<void>();
  }

  SourceSettings s = co_await read_source_settings(state);
  ShutdownReceiver shutdown = co_await new_shutdown_signal(state);
  if (s.protocol == kQuicTunnelProtocol)
    co_return co_await tunnel_branch(ctx, symbol, s, shutdown);
  co_return co_await depth_service_branch(ctx, symbol, s, shutdown);
}

}  // namespace morvalen::app::market_data
