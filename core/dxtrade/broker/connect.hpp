#pragma once
// dxtrade_connect: the blocking connect of the DXtrade broker. Logs in (or reuses the saved
// session of the same server and user), opens the event stream with its initial trading state,
// switches to the configured account, applies the live-account guard, makes sure the account
// has a default STOCK route, saves the session and hands back the broker, the seeded state and
// the starter of the stream thread.

#include <string>

#include "core/broker/broker_error.hpp"
#include "core/broker/connect_result.hpp"
#include "core/dxtrade/stream/timings.hpp"
#include "core/settings/sections.hpp"
#include "core/settings/settings.hpp"
#include "core/state/app_state.hpp"
#include "platform/keyring/store.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::dxtrade {

struct DxTradeConnectOptions {
  // The credential store the user name and password come from; null: the system's store.
  keyring::Store* credentials = nullptr;
  // PEM roots for the server's certificate; empty: the system's roots.
  std::string ca_file;
  DxTradeTimings timings;
};

// Reads `base_url` of the broker section and `id` and `allow_live` of the account section.
// The credentials come from the credential store only. Blocks for the whole connect.
Result<core::BrokerConnectResult, core::BrokerError> dxtrade_connect(
    const core::BrokerConfig& broker, const core::AccountConfig& account,
    const DxTradeConnectOptions& options = {});

// The application's connect seam: the settings' broker and account sections, the system's
// credential store and the protocol's own timings.
Result<core::BrokerConnectResult, core::BrokerError> dxtrade_connect_settings(
    const core::Config& config);

// The configured base URL without its trailing '/'s, refused (Config) unless it is https, or
// plain http to a loopback address.
Result<std::string, core::BrokerError> dxtrade_base_url(const std::string& configured);

// Whether the state's user settings hold "DEFAULT_ORDER_ROUTE_<current account> STOCK".
bool has_stock_route_setting(const core::AppState& state);

}  // namespace morvalen::dxtrade
