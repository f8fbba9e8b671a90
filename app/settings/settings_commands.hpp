#pragma once
// The page's settings commands. Each runs as a task on the runtime, takes the settings lock
// alone and for as short as it can, reaches the credential store only on the blocking pool
// and never while holding a lock, and fails with the text the page shows.
//
//   get_config           -> ConfigView (the password stays behind, password_saved says if set)
//   save_config          -> credentials, broker/account/ui/debug settings, file, "hotkeys-updated"
//   save_hotkeys         -> hotkeys, file, "hotkeys-updated"
//   get_ui_settings      -> UiSettingsPayload
//   save_theme           -> the top-level theme, file
//   get_order_settings   -> OrderSettingsPayload
//   save_order_settings  -> the orders section, file
//   get_l2_settings      -> L2SettingsPayload (the API key stays behind, api_key_saved says)
//   save_l2_settings     -> API key, the l2 section, file, then restarts live market data

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "app/backend/command_context.hpp"
#include "app/settings/payloads.hpp"
#include "core/settings/sections.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::settings {

inline constexpr const char* kHotkeysUpdatedEvent = "hotkeys-updated";

boost::asio::awaitable<Result<ConfigView>> get_config(CommandContext ctx);
boost::asio::awaitable<Result<void>> save_config(CommandContext ctx, ConfigPayload config);
boost::asio::awaitable<Result<void>> save_hotkeys(CommandContext ctx,
                                                  std::vector<core::HotkeyBinding> hotkeys);

boost::asio::awaitable<Result<UiSettingsPayload>> get_ui_settings(CommandContext ctx);
boost::asio::awaitable<Result<void>> save_theme(CommandContext ctx, std::string theme);
boost::asio::awaitable<Result<OrderSettingsPayload>> get_order_settings(CommandContext ctx);
boost::asio::awaitable<Result<void>> save_order_settings(CommandContext ctx,
                                                         OrderSettingsPayload settings);

boost::asio::awaitable<Result<L2SettingsPayload>> get_l2_settings(CommandContext ctx);
boost::asio::awaitable<Result<void>> save_l2_settings(CommandContext ctx, L2SettingsArgs args);

}  // namespace morvalen::app::settings
