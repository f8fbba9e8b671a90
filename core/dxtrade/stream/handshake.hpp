#pragma once
// Opening the DXtrade event stream of a logged-in session: the upgrade request built by hand
// (URL, seven headers in order), then the initial synchronisation that seeds an AppState from
// the first messages of the stream.

#include <optional>
#include <string>
#include <string_view>

#include "core/broker/broker_error.hpp"
#include "core/dxtrade/stream/timings.hpp"
#include "core/dxtrade/ws/message.hpp"
#include "core/state/app_state.hpp"
#include "platform/net/websocket.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::dxtrade {

// The connector URL for the base URL ("https://" -> "wss://", "http://" -> "ws://") and the
// tracking id ("0" when none), with the fixed Atmosphere parameters.
std::string handshake_url(std::string_view base_url, std::string_view tracking_id);

// Host and port of the base URL: the text after its first "://" up to the next '/'.
std::string handshake_host(std::string_view base_url);

// The upgrade request: Host, Cookie, Origin, Connection, Upgrade, Sec-WebSocket-Version,
// Sec-WebSocket-Key (the connection puts its fresh random key in the last one).
net::WsHandshakeRequest build_handshake_request(const std::string& base_url,
                                                const std::string& cookie_header,
                                                const std::optional<std::string>& tracking_id);

// "name=value, ..." for the handshake lines: Cookie and Set-Cookie values masked, a value
// that is not visible ASCII written as "<binary>".
std::string format_handshake_headers(const net::HttpHeaders& headers);

struct HandshakeOptions {
  std::string ca_file;  // PEM roots for wss; empty: the system's roots
  DxTradeTimings timings;
};

struct HandshakeResult {
  core::AppState state;     // connected, "Connected"
  std::string tracking_id;  // the one the server sent during the synchronisation, or ""
  net::WebSocket ws;        // read time-out: the handshake read time-out
  bool saw_accounts = false;
};

// Opens the stream and runs the synchronisation. Fails (WebSocket) only when the socket could
// not be opened; the synchronisation itself never fails.
Result<HandshakeResult, core::BrokerError> dxtrade_ws_handshake(
    const std::string& base_url, const std::string& cookie_header,
    const std::optional<std::string>& tracking_id, const HandshakeOptions& options);

// Folds one stream message into the state through the broker events it stands for.
void apply_dxtrade_message(core::AppState& state, DxTradeMessage message);

}  // namespace morvalen::dxtrade
