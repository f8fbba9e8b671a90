#include "app/market_data/connect_common.hpp"

#include <cctype>
#include <utility>

#include "app/market_data/connection_start.hpp"
#include "brellix/items/channels.hpp"
#include "brellix/tunnel/service_lines.hpp"
#include "brellix/ws_client/ws_url.hpp"
#include "core/credentials/credentials.hpp"
#include "core/settings/sections.hpp"
#include "platform/rt/spawn_blocking.hpp"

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
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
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

boost::asio::awaitable<void> announce_broker_source(BackendState& state, shell::Emitter& emitter,
                                                    const std::string& symbol, std::string level) {
  co_await announce_connected(emitter, state, symbol, kBrokerSource, std::move(level));
}

}  // namespace morvalen::app::market_data
