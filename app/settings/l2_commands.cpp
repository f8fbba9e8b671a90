#include <utility>

#include "app/backend/backend_state.hpp"
#include "app/backend/live_l2_symbol.hpp"
#include "app/settings/settings_commands.hpp"
#include "app/settings/text_checks.hpp"
#include "core/credentials/credentials.hpp"
#include "platform/rt/log_target.hpp"
#include "platform/rt/spawn_blocking.hpp"

namespace morvalen::app::settings {

boost::asio::awaitable<Result<L2SettingsPayload>> get_l2_settings(CommandContext ctx) {
  keyring::Store* store = ctx.state->seams.credentials;
  auto read = [store] { return core::load_api_key(*store); };
  auto key = co_await rt::spawn_blocking(std::move(read));

  L2SettingsPayload payload;
  payload.api_key_saved = key && key->has_value() && !(*key)->empty();
  {
    auto settings = co_await ctx.state->settings.lock();
    const core::L2Config& l2 = settings->l2;
    payload.remote = l2.remote;
    payload.protocol = l2.protocol;
    payload.quic_url = l2.quic_url;
    payload.tunnel_quic_url = l2.tunnel_quic_url;
    payload.tunnel_ibkr_host = l2.tunnel_ibkr_host;
    payload.broker_tunnel = l2.broker_tunnel;
    payload.luld_enabled = l2.luld_enabled;
    payload.depth = l2.depth;
    payload.market_data_source = l2.market_data_source;
  }
  co_return payload;
}

boost::asio::awaitable<Result<void>> save_l2_settings(CommandContext ctx, L2SettingsArgs a) {
  if (auto ok = check_utf8({{"remote", &a.remote},
                            {"apiKey", &a.api_key},
                            {"protocol", &a.protocol},
                            {"quicUrl", &a.quic_url},
                            {"tunnelQuicUrl", &a.tunnel_quic_url},
                            {"tunnelIbkrHost", &a.tunnel_ibkr_host},
                            {"marketDataSource", &a.market_data_source}});
      !ok)
    co_return ok;

  // An empty key keeps the stored one; a key the store refuses does not stop the save.
  if (!a.api_key.empty()) {
    keyring::Store* store = ctx.state->seams.credentials;
    auto write = [store, key = std::move(a.api_key)] { return core::save_api_key(key, *store); };
    auto stored = co_await rt::spawn_blocking(std::move(write));
    std::string failure = !stored ? stored.error() : !*stored ? stored->error().message() : "";
    if (!failure.empty())
      rt::target_logger("morvalen2::config_cmds")->warn("Failed to store API key: {}", failure);
  }

  {
    auto settings = co_await ctx.state->settings.lock();
    core::L2Config& l2 = settings->l2;
    l2.remote = std::move(a.remote);
    l2.protocol = std::move(a.protocol);
    l2.quic_url = std::move(a.quic_url);
    l2.tunnel_quic_url = std::move(a.tunnel_quic_url);
    l2.tunnel_ibkr_host = std::move(a.tunnel_ibkr_host);
    l2.broker_tunnel = a.broker_tunnel;
    l2.luld_enabled = a.luld_enabled;
    l2.market_data_source = std::move(a.market_data_source);
    if (auto saved = settings->save(); !saved)
      co_return err(std::move(saved).error());
  }

  const std::optional<std::string> symbol = co_await live_l2_symbol(ctx);
  if (!symbol)
    co_return Result<void>();
  auto reconnect = ctx.state->seams.connect_l2_for_symbol(ctx, *symbol);
  co_return co_await std::move(reconnect);
}

}  // namespace morvalen::app::settings
