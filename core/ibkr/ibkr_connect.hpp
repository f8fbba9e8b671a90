#pragma once
// ibkr_connect: the blocking connect of the IBKR broker. Opens the TWS connection with the
// next client id, picks the trading account, refuses live accounts unless allowed, seeds the
// trading state and hands back the broker and its event starter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/broker/broker_error.hpp"
#include "core/broker/connect_result.hpp"
#include "core/ibkr/stream_thread_start.hpp"
#include "core/ibkr/timings.hpp"
#include "core/records/account.hpp"
#include "core/settings/settings.hpp"
#include "platform/rt/result.hpp"
#include "platform/tws/client.hpp"

namespace morvalen::ibkr {

inline constexpr const char* kDefaultGatewayAddress = "127.0.0.1:4002";
inline constexpr std::int32_t kDefaultClientId = 2001;

struct IbkrConnectOptions {
  // Bounds on the handshake and the single-answer requests of the TWS client.
  tws::ConnectOptions tws;
  IbkrTimings timings;
  // Starts the stream's threads; empty: std::thread.
  StreamThreadStarter start_stream_thread;
};

// Reads the broker section (gateway_address, client_id) and the account section (id,
// allow_live) of the settings. Blocks for the whole exchange with TWS, within the bounds of
// the options.
Result<core::BrokerConnectResult, core::BrokerError> ibkr_connect(
    const core::Config& settings, const IbkrConnectOptions& options = {});

// The account record of a TWS account id: paper exactly when the id begins with "DU".
core::Account ibkr_account_from_id(std::string_view id);

// The hint appended to a failed TCP connection or handshake, or the empty text.
std::string ibkr_connect_hint(std::string_view error_text);

}  // namespace morvalen::ibkr
