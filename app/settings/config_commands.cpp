#include <utility>

#include "app/backend/backend_state.hpp"
#include "app/settings/settings_commands.hpp"
#include "app/settings/text_checks.hpp"
#include "core/credentials/credentials.hpp"
#include "core/debug_log/debug_log.hpp"
#include "platform/rt/spawn_blocking.hpp"

namespace morvalen::app::settings {

namespace {

// The stored password, empty when none is stored.
Result<std::string, core::BrokerError> stored_password(keyring::Store& store) {
  auto entry = core::credential_entry(core::kPasswordUser);
  if (!entry)
    return err(core::BrokerError::config("Failed to load password from keyring: " +
                                         entry.error().message()));
  auto secret = store.get_secret(*entry);
  if (secret)
    return std::move(*secret);
  if (secret.error().kind == keyring::ErrorKind::NoEntry)
    return std::string();
  return err(core::BrokerError::config("Failed to load password from keyring: " +
                                       secret.error().message()));
}

// Stores the user name with the new password, or with the stored one when none was given.
Result<void, core::BrokerError> store_credentials(keyring::Store& store,
                                                  const std::string& username,
                                                  const std::string& password) {
  if (!password.empty())
    return core::save_credentials(username, password, store);
  auto kept = stored_password(store);
  if (!kept)
    return err(std::move(kept).error());
  return core::save_credentials(username, *kept, store);
}

// On the blocking pool; fails with the command's text.
boost::asio::awaitable<Result<void>> store_credentials_on_pool(keyring::Store* store,
                                                               std::string username,
                                                               std::string password) {
  auto write = [store, username = std::move(username), password = std::move(password)] {
    return store_credentials(*store, username, password);
  };
  auto stored = co_await rt::spawn_blocking(std::move(write));
  if (!stored)
    co_return err("Failed to save credentials: " + stored.error());
  if (!*stored)
    co_return err("Failed to save credentials: " + stored->error().display());
  co_return Result<void>();
}

core::Morvalen2Config merged_config(const core::Morvalen2Config& current, const ConfigPayload& p) {
  core::Morvalen2Config next;
  next.broker.broker_type =
      p.broker_type == "ibkr" ? core::BrokerType::Ibkr : core::BrokerType::DxTrade;
  next.broker.base_url = p.base_url;
  if (!p.gateway_address.empty())
    next.broker.gateway_address = p.gateway_address;
  next.broker.client_id = p.client_id;
  if (!p.account_id.empty())
    next.account.id = p.account_id;
  next.account.allow_live = p.allow_live;
  next.hotkeys = current.hotkeys;
  next.theme = p.theme;
  next.l2 = current.l2;
  next.orders = current.orders;
  next.ui.theme = current.ui.theme;
  next.ui.splash_timeout_secs = current.ui.splash_timeout_secs;
  next.ui.auto_connect_broker = p.auto_connect_broker;
  next.ui.auto_reconnect = p.auto_reconnect;
  next.debug = current.debug;
  if (!p.debug_log_file.empty())
    next.debug.log_file = p.debug_log_file;
  return next;
}

// Builds the new record under the settings lock, writes it and only then puts it in place.
boost::asio::awaitable<Result<void>> apply_config(BackendState& state, const ConfigPayload& p) {
  auto settings = co_await state.settings.lock();
  core::Morvalen2Config next = merged_config(*settings, p);
  if (next.debug.log_file != settings->debug.log_file)
    core::set_debug_log_file(next.debug.log_file, core::debug_log_enabled());
  if (auto saved = next.save(); !saved)
    co_return err("Failed to save config: " + saved.error());
  *settings = std::move(next);
  co_return Result<void>();
}

}  // namespace

boost::asio::awaitable<Result<ConfigView>> get_config(CommandContext ctx) {
  keyring::Store* store = ctx.state->seams.credentials;
  auto read = [store] { return core::load_credentials(*store); };
  auto credentials = co_await rt::spawn_blocking(std::move(read));

  ConfigView view;
  if (credentials && *credentials) {
    view.username = (*credentials)->username;
    view.password_saved = !(*credentials)->password.empty();
  }
  {
    auto settings = co_await ctx.state->settings.lock();
    ConfigPayload& c = view;
    c.broker_type = std::string(core::broker_type_name(settings->broker.broker_type));
    c.base_url = settings->broker.base_url;
    c.gateway_address = settings->broker.gateway_address.value_or("");
    c.client_id = settings->broker.client_id;
    c.account_id = settings->account.id.value_or("");
    c.allow_live = settings->account.allow_live;
    c.theme = settings->theme;
    c.auto_connect_broker = settings->ui.auto_connect_broker;
    c.auto_reconnect = settings->ui.auto_reconnect;
    c.debug_log_file = settings->debug.log_file;
  }
  co_return view;
}

boost::asio::awaitable<Result<void>> save_config(CommandContext ctx, ConfigPayload config) {
  const ConfigPayload& p = config;
  if (auto ok = check_utf8({{"broker_type", &p.broker_type},
                            {"base_url", &p.base_url},
                            {"username", &p.username},
                            {"password", &p.password},
                            {"gateway_address", &p.gateway_address},
                            {"account_id", &p.account_id},
                            {"theme", p.theme ? &*p.theme : nullptr},
                            {"debug_log_file", &p.debug_log_file}});
      !ok)
    co_return ok;

  if (!p.username.empty() || !p.password.empty()) {
    auto stored =
        co_await store_credentials_on_pool(ctx.state->seams.credentials, p.username, p.password);
    if (!stored)
      co_return stored;
  }

  auto applied = co_await apply_config(*ctx.state, p);
  if (!applied)
    co_return applied;
  (void)ctx.emitter->emit_all(kHotkeysUpdatedEvent, "null");
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> save_hotkeys(CommandContext ctx,
                                                  std::vector<core::HotkeyBinding> hotkeys) {
  for (const auto& binding : hotkeys) {
    if (auto ok = check_utf8({{"key", &binding.key}, {"action", &binding.action}}); !ok)
      co_return ok;
  }
  {
    auto settings = co_await ctx.state->settings.lock();
    settings->hotkeys = std::move(hotkeys);
    if (auto saved = settings->save(); !saved)
      co_return err(std::move(saved).error());
  }
  (void)ctx.emitter->emit_all(kHotkeysUpdatedEvent, "null");
  co_return Result<void>();
}

}  // namespace morvalen::app::settings
