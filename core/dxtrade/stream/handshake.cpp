/*
 * Opens the event stream with a WebSocket upgrade and fills a fresh AppState from its first
 * messages. dxtrade_ws_handshake builds the request, connects, logs both sides of the upgrade
 * while the wire log is on, and hands the socket to synchronise. That loop parses text frames,
 * turns their messages into broker events and applies them in order of arrival. A socket that
 * closes or fails during the loop just ends it, and the caller gets what had arrived by then.
 */
#include "core/dxtrade/stream/handshake.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "core/dxtrade/session/wire_log.hpp"
#include "core/dxtrade/ws/events.hpp"
#include "core/dxtrade/ws/frame.hpp"
#include "platform/rt/ascii.hpp"
#include "platform/rt/log_text.hpp"

namespace morvalen::dxtrade {
namespace {

using Clock = std::chrono::steady_clock;

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as it would match without end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

using rt::iequals;

// Works whether char is signed or not: a byte from 0x80 up is either negative or above 0x7e, and
// fails both ways. A space passes, a tab does not, and an empty value counts as visible.
bool visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

// The path is appended with its own leading '/', so the base URL must come without a trailing one.
std::string handshake_url(std::string_view base_url, std::string_view tracking_id) {
  std::string base(base_url);
  replace_all(base, "https://", "wss://");
  replace_all(base, "http://", "ws://");
  return base + "/client/connector?X-Atmosphere-tracking-id=" + std::string(tracking_id) +
         "&X-Atmosphere-Framework=2.3.2-javascript&X-Atmosphere-Transport=websocket"
         "&X-Atmosphere-TrackMessageSize=true&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8"
         "&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";
}

std::string handshake_host(std::string_view base_url) {
  const auto scheme_end = base_url.find("://");
  // Text without a scheme is used from its start. Without a '/', find returns npos and substr
  // takes the whole rest, so "host:8443" stays as it is, port included.
  std::string_view rest =
      scheme_end == std::string_view::npos ? base_url : base_url.substr(scheme_end + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

net::WsHandshakeRequest build_handshake_request(const std::string& base_url,
                                                const std::string& cookie_header,
                                                const std::optional<std::string>& tracking_id) {
  // Origin keeps the scheme of the base URL; the change to wss or ws applies to the connector URL
  // alone.
  return {handshake_url(base_url, tracking_id ? *tracking_id : "0"),
          {{"Host", handshake_host(base_url)},
           {"Cookie", cookie_header},
           {"Origin", base_url},
           {"Connection", "Upgrade"},
           {"Upgrade", "websocket"},
           {"Sec-WebSocket-Version", "13"},
           {"Sec-WebSocket-Key", ""}}};
}

std::string format_handshake_headers(const net::HttpHeaders& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (!out.empty())
      out += ", ";
    out += name;
    out += '=';
    if (iequals(name, "Cookie") || iequals(name, "Set-Cookie")) {
      out += kWireMask;
    } else if (visible_ascii(value)) {
      out += value;
    } else {
      out += "<binary>";
    }
  }
  return out;
}

void apply_dxtrade_message(core::AppState& state, DxTradeMessage message) {
  for (auto& event : dxtrade_message_to_events(std::move(message)))
    state.apply_event(std::move(event));
}

namespace {

// Reads and applies messages until the accounts have come and settled, the deadline passed,
// or the socket closed or failed.
void synchronise(net::WebSocket& ws, const DxTradeTimings& timings, HandshakeResult& out) {
  auto deadline = Clock::now() + timings.sync_phase_one;
  bool phase_two = false;
  for (;;) {
    // The deadline is tested between reads, so a waiting read can overrun it by up to the socket's
    // read time-out. That time-out must be set before this loop starts, or a silent server could
    // hold it past the deadline.
    if (Clock::now() > deadline)
      return;
    auto read = ws_read_logged(ws);
    if (!read) {
      // A time-out means that nothing came in this slice, so the loop goes back to the deadline
      // test.
      if (read.error().is_timeout())
        continue;
      return;
    }
    if (read->kind == net::WsMessageKind::Close)
      return;
    if (read->kind != net::WsMessageKind::Text)
      continue;
    ParsedFrame frame = parse_ws_frame(read->payload);
    // Until the accounts have come, the newest id replaces the one before; afterwards an id is
    // taken only if there is none yet. The frame that brings the accounts still follows the first
    // rule, because phase_two changes further down.
    if (frame.tracking_id && (!phase_two || out.tracking_id.empty()))
      out.tracking_id = *frame.tracking_id;
    bool accounts = false;
    for (auto& message : frame.messages) {
      // The type is tested before the next line moves the message away.
      accounts = accounts || std::holds_alternative<msg::Accounts>(message);
      apply_dxtrade_message(out.state, std::move(message));
    }
    // Only the first accounts message restarts the clock, so a server that repeats it cannot
    // prolong the synchronisation. With a second phase of 2 s, accounts handled at 1.5 s set the
    // end to 3.5 s.
    if (accounts && !phase_two) {
      phase_two = true;
      out.saw_accounts = true;
      deadline = Clock::now() + timings.sync_phase_two;
    }
  }
}

}  // namespace

Result<HandshakeResult, core::BrokerError> dxtrade_ws_handshake(
    const std::string& base_url, const std::string& cookie_header,
    const std::optional<std::string>& tracking_id, const HandshakeOptions& options) {
  if (tracking_id)
    core::write_debug_line("[ws/diag] handshake reusing tracking-id=" + rt::log_text(*tracking_id));
  const net::WsHandshakeRequest request =
      build_handshake_request(base_url, cookie_header, tracking_id);

  net::WsConnectOptions connect;
  connect.ca_file = options.ca_file;
  connect.connect_timeout = options.timings.ws_connect_timeout;
  connect.ping_after_silence = options.timings.ping_after_silence;
  connect.max_redirects = 3;
  const std::string& url = request.url;
  // The reference to the URL holds because request lives until this function returns. The headers
  // come from the connection and not from request, whose Sec-WebSocket-Key is still empty.
  auto before_send = [&url](const net::HttpHeaders& sent) {
    if (wire_log_enabled()) {
      core::write_debug_line("[wire/ws-handshake-tx] url=" + url + " headers=[" +
                             format_handshake_headers(sent) + "]");
    }
  };
  auto opened = net::WebSocket::connect(request, connect, before_send);
  if (!opened) {
    const net::WsError& e = opened.error();
    if (e.kind == net::WsErrorKind::InvalidRequest)
      return err(core::BrokerError::websocket("Failed to build WS request: " + e.text));
    return err(core::BrokerError::websocket(e.text));
  }
  // The answer has to be read here, before the socket is moved out of opened into the result.
  if (wire_log_enabled()) {
    const auto& answer = opened->handshake_response();
    core::write_debug_line("[wire/ws-handshake] status=" + std::to_string(answer.status) +
                           " headers=[" + format_handshake_headers(answer.headers) + "]");
  }

  HandshakeResult out{core::AppState::new_state(), std::string(), std::move(*opened), false};
  set_ws_read_timeout(out.ws, options.timings.handshake_read_timeout);
  synchronise(out.ws, options.timings, out);
  // Set after the synchronisation, however it ended, so these two values replace whatever the
  // applied messages left in the fields.
  out.state.connected = true;
  out.state.status = "Connected";
  return out;
}

}  // namespace morvalen::dxtrade
