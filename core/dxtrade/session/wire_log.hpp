#pragma once
// The wire log: one debug-log line per DXtrade HTTP request, response and WebSocket message
// while the wire-log switch is on, with every session secret masked. With the switch off each
// function costs one test of the switch.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/http_types.hpp"
#include "platform/net/websocket.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::dxtrade {

// What every masked secret reads as in a log line.
inline constexpr std::string_view kWireMask = "<masked>";

// "text=..." (line feeds and carriage returns escaped), "hex=..." for bytes that are not UTF-8,
// each cut to 16384 bytes of text or data with a "(truncated {}/{})" form.
std::string format_wire_payload(std::string_view bytes);

// Whether the bytes are well-formed UTF-8.
bool is_utf8_text(std::string_view bytes);

// "name=value, name=value" in the order given.
std::string format_header_list(const net::HttpHeaders& headers);

// The body with the value of every "password" member replaced by the mask.
std::string mask_password_members(std::string_view body);

// RFC 6455 name of a close code: "Normal", "Away", ..., "Library(4001)".
std::string close_code_name(std::uint16_t code);

// "code={name} reason={reason}".
std::string describe_close_frame(const net::WsCloseFrame& frame);

// "[wire/http-tx] method=.. url=.. headers=[..] <payload>"; Cookie and X-CSRF-Token values
// and a "password" body member masked; "<no-body>" without a body.
void log_http_request(std::string_view method, std::string_view url,
                      const net::HttpHeaders& headers, std::optional<std::string_view> body);

struct LoggedHttpResponse {
  std::uint16_t status = 0;
  net::HttpHeaders headers;  // lower-case names, one pair per header line, real values
  std::string body;          // the empty text when the body is not UTF-8 text
};

// Consumes the response; writes "[wire/http-rx] status=.. headers=[..] <payload>" with the
// set-cookie values and any CSRF token of the page masked.
LoggedHttpResponse read_http_response_logged(net::HttpResponse&& response);

// One message, unchanged; "[wire/ws-rx] opcode=.. len=.. <payload>" after a successful read.
Result<net::WsMessage, net::WsError> ws_read_logged(net::WebSocket& ws);

// "[wire/ws-tx] ..." first, then the send (a Close through the client's close).
Result<void, net::WsError> ws_send_logged(net::WebSocket& ws, const net::WsMessage& message);

// "[wire/ws-tx] opcode=Close len=0 local_initiated reason=..".
void log_ws_local_close(std::string_view reason);

// The time one read may wait on this socket.
void set_ws_read_timeout(net::WebSocket& ws, std::chrono::milliseconds timeout);

}  // namespace morvalen::dxtrade
