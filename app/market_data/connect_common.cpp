#include "app/market_data/connect_common.hpp"

#include <utility>

#include "app/market_data/broker_market_data.hpp"
#include "app/market_data/cmd_log.hpp"
#include "app/market_data/connection_start.hpp"
#include "brellix/items/channels.hpp"
#include "brellix/tunnel/service_lines.hpp"
#include "brellix/ws_client/ws_url.hpp"
#include "core/credentials/credentials.hpp"
#include "core/settings/sections.hpp"
#include "platform/rt/ascii.hpp"
#include "platform/rt/spawn_blocking.hpp"
#include "platform/tws/async_client.hpp"

namespace morvalen::app::market_data {

boost::asio::awaitable<SourceSettings> read_source_settings(BackendState& state) {
  SourceSettings out;
  {
    auto g = co_await state.settings.lock();
    const core::L2Config& l2 = g->l2;
    out.market_data_source = l2.market_data_source;
    out.protocol = l2.protocol;
    out.remote = l2.remote;
    out.quic_url = l2.quic_url;
    out.tunnel_quic_url = l2.tunnel_quic_url;
    out.tunnel_ibkr_host = l2.tunnel_ibkr_host;
    out.luld_enabled = l2.luld_enabled;
  }
  keyring::Store* store = state.seams.credentials;
  auto read = [store] { return core::load_api_key(*store); };
  auto key = co_await rt::spawn_blocking(std::move(read));
  if (key)
    out.api_key = std::move(*key);
  co_return out;
}

boost::asio::awaitable<void> reset_for_symbol(BackendState& state, const std::string& symbol) {
  state.depth_refresh.store(false);
  brellix::OrderBook book = brellix::new_order_book(symbol);
  {
    auto g = co_await state.order_book.lock();
    *g = std::move(book);
  }
  {
    auto g = co_await state.pressure_metrics.lock();
    brellix::reset_book_metrics(*g);
  }
  auto g = co_await state.l2_symbol.lock();
  *g = symbol;
  // In the streamer's order: notional, volume, vwap; the total volume on its own.
  for (auto* figure :
       {&state.vwap_notional, &state.vwap_volume, &state.vwap, &state.total_volume}) {
    auto f = co_await figure->lock();
    *f = 0.0;
  }
}

boost::asio::awaitable<ShutdownReceiver> new_shutdown_signal(BackendState& state) {
  rt::Watch<bool> signal(false);
  ShutdownReceiver rx = signal.rx;
  {
    auto g = co_await state.l2_shutdown.lock();
    *g = std::move(signal.tx);
  }
  co_return rx;
}

std::string url_host(std::string_view url) {
  const auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos)
    rest = rest.substr(at + 1);
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    host = close == std::string_view::npos ? rest.substr(1) : rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  std::string out;
  out.reserve(host.size());
  for (char c : host)
    out.push_back(rt::ascii_lower(c));
  while (!out.empty() && out.back() == '.')
    out.pop_back();
  return out;
}

Result<void> check_service_url(std::string_view url, std::string_view setting) {
  if (url_host(url) != core::kDepthServiceHost)
    return Result<void>();
  return err("Set the depth service's address in the l2 setting " + std::string(setting) + ": " +
             std::string(core::kDepthServiceHost) + " is a placeholder that reaches no server");
}

std::string loggable_url(std::string_view url, const std::optional<std::string>& api_key) {
  std::string shown = brellix::masked_ws_url(url);
  if (api_key)
    shown = brellix::mask_secret(shown, *api_key);
  return shown;
}

boost::asio::awaitable<Result<TunnelEndpoint>> start_ibkr_tunnel(BackendState& state,
                                                                 const SourceSettings& s,
                                                                 const ShutdownReceiver& shutdown,
                                                                 std::string_view level) {
  const std::string key = s.api_key.value_or(std::string());
  if (key.empty())
    co_return err("API key is required for quic-tunnel mode");
  if (s.tunnel_ibkr_host.empty())
    co_return err("Tunnel IBKR Host is required for quic-tunnel mode");
  if (auto ok = check_service_url(s.tunnel_quic_url, "tunnel_quic_url"); !ok)
    co_return err(std::move(ok).error());

  auto bind = state.seams.bind_tunnel_listener(s.tunnel_quic_url, key, "ibkr", shutdown);
  auto listener = co_await std::move(bind);
  if (!listener)
    co_return err("Failed to start tunnel: " + listener.error());
  cmd_log()->info("{}: tunnel started on {}:{} -> {} -> {}", level, listener->ip, listener->port,
                  loggable_url(s.tunnel_quic_url, s.api_key), s.tunnel_ibkr_host);
  co_return std::move(*listener);
}

boost::asio::awaitable<Result<brellix::IbkrDirectClient>> run_tunnel_feed(
    BackendState& state, const std::string& symbol, brellix::DepthToolConfig config,
    const TunnelEndpoint& listener, const ShutdownReceiver& shutdown, bool level1,
    std::string_view failure) {
  config.ibkr_host = listener.ip;
  config.ibkr_port = listener.port;
  brellix::FeedOptions options;
  auto run = brellix::ibkr_direct_feed_run(symbol, std::move(config), shutdown, level1,
                                           std::move(options));
  auto feed = co_await std::move(run);
  if (!feed)
    co_return err(std::string(failure) + ": " + feed.error().display());
  {
    auto client = std::make_shared<tws::AsyncClient>(feed->client);
    auto g = co_await state.ibkr_depth_client.lock();
    *g = std::move(client);
  }
  co_return std::move(*feed);
}

Result<brellix::DepthClientHandle> start_service_client(BackendState& state,
                                                        const std::string& symbol,
                                                        const SourceSettings& s,
                                                        const ShutdownReceiver& shutdown,
                                                        std::string_view level, bool is_l1) {
  const bool quic = s.protocol == kQuicProtocol;
  const std::string& url = quic ? s.quic_url : s.remote;
  if (auto ok = check_service_url(url, quic ? "quic_url" : "remote"); !ok)
    return err(std::move(ok).error());
  cmd_log()->info("{}: connecting via {} to {} for {}", level, quic ? "QUIC" : "WS",
                  loggable_url(url, s.api_key), symbol);
  return state.seams.start_depth_client(quic, url, symbol, s.api_key, s.luld_enabled, is_l1,
                                        shutdown);
}

ForwardedStreams tws_feed_streams(brellix::IbkrDirectClient& feed) {
  ForwardedStreams streams;
  streams.trades = std::move(feed.trades_rx);
  streams.volume = std::move(feed.volume_rx);
  streams.company_info = std::move(feed.company_info_rx);
  {
    auto status = brellix::new_bounded_channel<std::string>(1);
    streams.depth_status = std::move(status.rx);
  }
  {
    auto luld = brellix::new_bounded_channel<brellix::LuldBands>(1);
    streams.luld = std::move(luld.rx);
  }
  return streams;
}

ForwardedStreams depth_client_streams(brellix::DepthClientHandle& client) {
  ForwardedStreams streams;
  streams.trades = std::move(client.trades_rx);
  streams.volume = std::move(client.volume_rx);
  streams.company_info = std::move(client.company_info_rx);
  streams.depth_status = std::move(client.depth_status_rx);
  streams.luld = std::move(client.luld_rx);
  streams.link = std::move(client.connected);
  return streams;
}

boost::asio::awaitable<void> connect_broker_source(BackendState& state, shell::Emitter& emitter,
                                                   const std::string& symbol,
                                                   std::string_view level) {
  cmd_log()->info("{}: using broker depth + T&S for {}", level, symbol);
  {
    auto g = co_await state.l2_stream_live.lock();
    *g = true;
  }
  core::BrokerHandle broker = co_await connected_broker(state);
  co_await run_broker_job(&subscribe_broker_market_data, symbol, std::move(broker));
  co_await announce_connected(emitter, state, symbol, kBrokerSource, "l2");
}

}  // namespace morvalen::app::market_data
