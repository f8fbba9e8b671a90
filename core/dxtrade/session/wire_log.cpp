/*
 * Turns HTTP and WebSocket traffic into debug-log lines. Masking works on copies, so the data
 * handed on keeps its real values, and HTTP bodies are masked before they are formatted, because
 * formatting may cut or hex-encode the text the masking looks for. The WebSocket wrappers also do
 * the read or send itself, whether or not the switch is on.
 */
#include "core/dxtrade/session/wire_log.hpp"

#include <algorithm>
#include <cctype>

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/session/csrf.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "platform/rt/ascii.hpp"
#include "platform/rt/log_text.hpp"
#include "platform/rt/utf8.hpp"

namespace morvalen::dxtrade {
namespace {

constexpr size_t kPayloadLimit = 16384;
// A line holds a payload of up to 32768 characters (hex) beside its header list and URL; the
// debug log escapes it and cuts what goes beyond this.
constexpr size_t kWireLineLimit = 65536;

void wire_line(const std::string& line) {
  core::write_debug_line(line, kWireLineLimit);
}

using rt::append_log_text;
using rt::iequals;

// Header pairs with the values of the named headers masked.
net::HttpHeaders masked(const net::HttpHeaders& headers,
                        std::initializer_list<std::string_view> secret) {
  // The copy keeps the caller's headers intact for the real exchange. A header that occurs twice
  // is masked both times.
  net::HttpHeaders out = headers;
  for (auto& [name, value] : out) {
    for (auto s : secret) {
      if (iequals(name, s))
        value = std::string(kWireMask);
    }
  }
  return out;
}

std::string payload_of(const net::WsMessage& m) {
  // There is no default case, so a compiler can warn when a kind is added and not handled here.
  switch (m.kind) {
    case net::WsMessageKind::Text:
    case net::WsMessageKind::Binary:
    case net::WsMessageKind::Ping:
    case net::WsMessageKind::Pong:
      return m.payload;
    case net::WsMessageKind::Close:
      return m.close ? describe_close_frame(*m.close) : "";
    case net::WsMessageKind::Frame:
      return "";
  }
  return "";
}

// For a Close, len counts the description and not the bytes of the frame: code 1000 with reason
// "bye" gives "code=Normal reason=bye", so len=22.
std::string message_line(const char* tag, const net::WsMessage& m) {
  const std::string payload = payload_of(m);
  return std::string(tag) + " opcode=" + net::ws_message_kind_name(m.kind) +
         " len=" + std::to_string(payload.size()) + " " + format_wire_payload(payload);
}

}  // namespace

bool is_utf8_text(std::string_view bytes) {
  return rt::is_valid_utf8(bytes);
}

std::string format_wire_payload(std::string_view bytes) {
  if (rt::is_valid_utf8(bytes)) {
    std::string escaped;
    escaped.reserve(bytes.size());
    append_log_text(escaped, bytes);
    // The limit applies to the text after escaping, so a payload below 16384 bytes can still be
    // cut when escaping makes it longer.
    if (escaped.size() <= kPayloadLimit)
      return "text=" + escaped;
    // The index is valid because the escaped text is longer than the limit here. If a three-byte
    // character starts at 16383, cut moves from 16384 to 16383 and the whole character is left
    // out.
    size_t cut = kPayloadLimit;
    // Back off to the start of a character (continuation bytes are 10xxxxxx).
    while (cut > 0 && (static_cast<unsigned char>(escaped[cut]) & 0xC0) == 0x80)
      --cut;
    return "text(truncated " + std::to_string(kPayloadLimit) + "/" +
           std::to_string(escaped.size()) + ")=" + escaped.substr(0, cut);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t n = std::min(bytes.size(), kPayloadLimit);
  std::string hex;
  hex.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // Without the unsigned cast a byte such as 0xA7 could be negative and index outside kHex; with
    // it the byte gives "a7".
    const auto b = static_cast<unsigned char>(bytes[i]);
    hex += kHex[b >> 4];
    hex += kHex[b & 0xF];
  }
  if (bytes.size() <= kPayloadLimit)
    return "hex=" + hex;
  return "hex(truncated " + std::to_string(kPayloadLimit) + "/" + std::to_string(bytes.size()) +
         ")=" + hex;
}

std::string format_header_list(const net::HttpHeaders& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (!out.empty())
      out += ", ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

// Scans the text without parsing it as JSON, so the body need not be well-formed, and what lies
// outside the masked values is copied byte for byte. The variable from marks the first byte not
// yet copied: each round copies up to the value, writes the mask in quotes and jumps behind the
// value.
std::string mask_password_members(std::string_view body) {
  static constexpr std::string_view kKey = "\"password\"";
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::string out;
  size_t from = 0;
  for (;;) {
    const auto key = body.find(kKey, from);
    if (key == std::string_view::npos)
      break;
    size_t i = key + kKey.size();
    while (i < body.size() && space(body[i]))
      ++i;
    // Without a colon the match is not a member name but, for example, a string value. It is
    // copied as it stands, and the search goes on from i, which lies behind the match, so the loop
    // always advances.
    if (i >= body.size() || body[i] != ':') {
      out.append(body.substr(from, i - from));
      from = i;
      continue;
    }
    ++i;
    while (i < body.size() && space(body[i]))
      ++i;
    size_t end = i;
    if (i < body.size() && body[i] == '"') {
      end = i + 1;
      // A backslash takes the next character with it, so in "a\"b" the inner quote does not end
      // the value. A backslash as the last byte carries end one past the body; the min below
      // brings it back, and an unterminated string is masked up to the end.
      while (end < body.size() && body[end] != '"')
        end += body[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, body.size());
    } else {
      // An unquoted value such as 123 or null ends before a comma, a closing brace or white space,
      // and that delimiter is kept. The mask that replaces the value is quoted all the same.
      while (end < body.size() && body[end] != ',' && body[end] != '}' && !space(body[end])) {
        ++end;
      }
    }
    out.append(body.substr(from, i - from));
    out += '"';
    out += kWireMask;
    out += '"';
    from = end;
  }
  out.append(body.substr(from));
  return out;
}

std::string close_code_name(std::uint16_t code) {
  switch (code) {
    case 1000:
      return "Normal";
    case 1001:
      return "Away";
    case 1002:
      return "Protocol";
    case 1003:
      return "Unsupported";
    case 1005:
      return "Status";
    case 1006:
      return "Abnormal";
    case 1007:
      return "Invalid";
    case 1008:
      return "Policy";
    case 1009:
      return "Size";
    case 1010:
      return "Extension";
    case 1011:
      return "Error";
    case 1012:
      return "Restart";
    case 1013:
      return "Again";
    case 1015:
      return "Tls";
    default:
      break;
  }
  // Codes without a name of their own show their range and number: 1004 gives "Bad(1004)", 2000
  // gives "Reserved(2000)" and 5000 gives "Bad(5000)".
  const char* family = "Bad";
  if (code >= 1016 && code <= 2999) {
    family = "Reserved";
  } else if (code >= 3000 && code <= 3999) {
    family = "Iana";
  } else if (code >= 4000 && code <= 4999) {
    family = "Library";
  }
  return std::string(family) + "(" + std::to_string(code) + ")";
}

std::string describe_close_frame(const net::WsCloseFrame& frame) {
  return "code=" + close_code_name(frame.code) + " reason=" + frame.reason;
}

void log_http_request(std::string_view method, std::string_view url,
                      const net::HttpHeaders& headers, std::optional<std::string_view> body) {
  if (!wire_log_enabled())
    return;
  const std::string payload =
      body ? format_wire_payload(mask_password_members(*body)) : std::string("<no-body>");
  wire_line("[wire/http-tx] method=" + std::string(method) + " url=" + std::string(url) +
            " headers=[" + format_header_list(masked(headers, {"Cookie", "X-CSRF-Token"})) + "] " +
            payload);
}

// Taking the response as an rvalue lets the header values and the body be moved instead of copied.
// The log line must therefore be built from out, since the moved parts of response no longer hold
// their text.
LoggedHttpResponse read_http_response_logged(net::HttpResponse&& response) {
  LoggedHttpResponse out;
  out.status = response.status;
  out.headers.reserve(response.headers.size());
  for (auto& [name, value] : response.headers) {
    out.headers.emplace_back(rt::ascii_lowered(name), std::move(value));
  }
  // A body that is not UTF-8 stays behind while status and headers are still returned. The log
  // line then shows an empty text payload, not the bytes in hex.
  if (rt::is_valid_utf8(response.body))
    out.body = std::move(response.body);
  if (wire_log_enabled()) {
    wire_line("[wire/http-rx] status=" + std::to_string(out.status) + " headers=[" +
              format_header_list(masked(out.headers, {"set-cookie"})) + "] " +
              format_wire_payload(mask_csrf_tokens(out.body, kWireMask)));
  }
  return out;
}

Result<net::WsMessage, net::WsError> ws_read_logged(net::WebSocket& ws) {
  auto message = ws.read();
  // A failed read, a time-out included, is returned without a line, so polling an idle socket does
  // not fill the log.
  if (message && wire_log_enabled())
    wire_line(message_line("[wire/ws-rx]", *message));
  return message;
}

Result<void, net::WsError> ws_send_logged(net::WebSocket& ws, const net::WsMessage& message) {
  if (wire_log_enabled())
    wire_line(message_line("[wire/ws-tx]", message));
  // A Close takes its result straight from close and skips the flush below.
  if (message.kind == net::WsMessageKind::Close)
    return ws.close(message.close);
  auto sent = ws.send(message);
  if (!sent)
    return sent;
  // The flush decides the final result: a message that send accepted still counts as failed when
  // the flush fails.
  return ws.flush();
}

void log_ws_local_close(std::string_view reason) {
  if (!wire_log_enabled())
    return;
  wire_line("[wire/ws-tx] opcode=Close len=0 local_initiated reason=" + std::string(reason));
}

void set_ws_read_timeout(net::WebSocket& ws, std::chrono::milliseconds timeout) {
  ws.set_read_timeout(timeout);
}

}  // namespace morvalen::dxtrade
