/*
 * Reads and writes the theme, splash and order defaults held in the shared settings. Each command
 * works under the settings mutex: the getters copy values out into a payload, while the savers
 * check their texts first, then change the settings and write them with save() before the mutex is
 * released. A failed save comes back as the command's error.
 */
#include <utility>

#include "app/backend/backend_state.hpp"
#include "app/settings/settings_commands.hpp"
#include "app/settings/text_checks.hpp"

namespace morvalen::app::settings {

boost::asio::awaitable<Result<UiSettingsPayload>> get_ui_settings(CommandContext ctx) {
  UiSettingsPayload payload;
  {
    auto settings = co_await ctx.state->settings.lock();
    // The theme under ui wins; the top-level theme is used only when ui has none.
    payload.theme = settings->ui.theme ? settings->ui.theme : settings->theme;
    payload.splash_timeout_secs = settings->ui.splash_timeout_secs;
    payload.auto_connect_broker = settings->ui.auto_connect_broker;
  }
  co_return payload;
}

boost::asio::awaitable<Result<void>> save_theme(CommandContext ctx, std::string theme) {
  if (auto ok = check_utf8({{"theme", &theme}}); !ok)
    co_return ok;
  auto settings = co_await ctx.state->settings.lock();
  // An empty name and "default" both clear the stored theme, so this command saves neither as a
  // name.
  if (theme.empty() || theme == "default")
    settings->theme.reset();
  else
    settings->theme = std::move(theme);
  if (auto saved = settings->save(); !saved)
    co_return err("Failed to save config: " + saved.error());
  co_return Result<void>();
}

boost::asio::awaitable<Result<OrderSettingsPayload>> get_order_settings(CommandContext ctx) {
  core::OrderConfig orders;
  {
    auto settings = co_await ctx.state->settings.lock();
    orders = settings->orders;
  }
  // The values are positional, so their sequence must match the payload's fields; swapping two of
  // the texts would still compile.
  OrderSettingsPayload payload{orders.default_order_type, orders.default_quantity,
                               orders.default_tif,        orders.default_price_offset,
                               orders.close_order_type,   orders.close_price_offset};
  co_return payload;
}

boost::asio::awaitable<Result<void>> save_order_settings(CommandContext ctx,
                                                         OrderSettingsPayload p) {
  if (auto ok = check_utf8({{"default_order_type", &p.default_order_type},
                            {"default_tif", &p.default_tif},
                            {"close_order_type", &p.close_order_type}});
      !ok)
    co_return ok;
  auto settings = co_await ctx.state->settings.lock();
  // The whole order config is replaced, so no field keeps an earlier value.
  settings->orders = core::OrderConfig{std::move(p.default_order_type), p.default_quantity,
                                       std::move(p.default_tif),        p.default_price_offset,
                                       std::move(p.close_order_type),   p.close_price_offset};
  if (auto saved = settings->save(); !saved)
    co_return err(std::move(saved).error());
  co_return Result<void>();
}

}  // namespace morvalen::app::settings
