#pragma once
// WebSocket: one blocking client connection (ws or wss), read one message at a time within a
// read time-out that leaves the connection usable, send, close. Built on Beast; every operation
// runs on a private io_context driven by this thread with a time limit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/http_types.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::net {

enum class WsMessageKind { Text, Binary, Ping, Pong, Close, Frame };

const char* ws_message_kind_name(WsMessageKind kind);  // "Text", "Binary", ...

struct WsCloseFrame {
  std::uint16_t code = 1000;
  std::string reason;
};

struct WsMessage {
  WsMessageKind kind = WsMessageKind::Text;
  std::string payload;                // Text, Binary, Ping, Pong
  std::optional<WsCloseFrame> close;  // Close: the peer's (or our) close frame, if any

  static WsMessage text(std::string s) { return {WsMessageKind::Text, std::move(s), {}}; }
  static WsMessage binary(std::string s) { return {WsMessageKind::Binary, std::move(s), {}}; }
  static WsMessage ping(std::string s) { return {WsMessageKind::Ping, std::move(s), {}}; }
  static WsMessage pong(std::string s) { return {WsMessageKind::Pong, std::move(s), {}}; }
  static WsMessage close_with(std::optional<WsCloseFrame> f) {
    return {WsMessageKind::Close, {}, std::move(f)};
  }
};

enum class WsErrorKind {
  ConnectionClosed,  // the close handshake has completed; nothing more will come
  AlreadyClosed,     // an operation after the connection was closed or had failed
  Io,                // a socket failure; see io_kind
  Tls,
  Protocol,         // the peer broke the WebSocket protocol
  PeerSilent,       // keep-alive: the peer answered nothing, not even a ping
  MessageTooLarge,  // a message over the size limit; the connection is closed
  Handshake,        // the upgrade was refused, or a redirect could not be followed
  InvalidRequest,   // URL or header refused before anything was sent
  Other,
};

enum class WsIoKind {
  TimedOut,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  BrokenPipe,
  UnexpectedEof,
  NotFound,  // name resolution
  Other,
};

struct WsError {
  WsErrorKind kind = WsErrorKind::Other;
  WsIoKind io_kind = WsIoKind::Other;  // meaningful for kind Io
  std::string text;

  bool is_timeout() const { return kind == WsErrorKind::Io && io_kind == WsIoKind::TimedOut; }
  bool is_closed() const {
    return kind == WsErrorKind::ConnectionClosed || kind == WsErrorKind::AlreadyClosed;
  }
  // "ConnectionClosed", "AlreadyClosed", "Io", "Tls", "Protocol", "Handshake", ...
  const char* kind_name() const;
  // "TimedOut", "ConnectionReset", ...
  const char* io_kind_name() const;
};

// The upgrade request as it goes out: the headers are sent in this order with these values. A
// "Sec-WebSocket-Key" entry gets the connection's fresh random key (16 bytes, Base64) whatever
// value it was given; the upgrade headers the list lacks (Host, Upgrade, Connection,
// Sec-WebSocket-Key, Sec-WebSocket-Version) follow it. Nothing else is added.
struct WsHandshakeRequest {
  std::string url;  // ws://... or wss://...
  HttpHeaders headers;
};

struct WsConnectOptions {
  std::string ca_file;  // PEM roots for wss; empty: the system's roots. Always verified.
  std::chrono::milliseconds connect_timeout{30'000};  // resolve, connect, TLS, upgrade (each hop)
  std::chrono::milliseconds write_timeout{30'000};
  int max_redirects = 3;  // same-origin redirects of the upgrade, followed with the same headers
  // Keep-alive pings from the upgrade on (ws_keepalive.hpp): a ping after this long without a
  // byte from the peer, failure (PeerSilent) when nothing comes within as long again. None: off.
  std::optional<std::chrono::milliseconds> ping_after_silence;
};

struct WsHandshakeResponse {
  std::uint16_t status = 0;
  HttpHeaders headers;
};

class WebSocket {
 public:
  // Connects and completes the upgrade. `before_send`, when set, sees the final header list
  // (with the key) just before the request leaves, once per attempt.
  static Result<WebSocket, WsError> connect(
      const WsHandshakeRequest& request, const WsConnectOptions& options = {},
      const std::function<void(const HttpHeaders&)>& before_send = {});

  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  // The upgrade answer (101 and its headers) and the headers that were sent.
  const WsHandshakeResponse& handshake_response() const;
  const HttpHeaders& sent_headers() const;
  bool is_tls() const;

  // How long read() waits for data; none waits without limit. A time-out leaves the
  // connection as it was: the next read continues where this one stopped.
  void set_read_timeout(std::optional<std::chrono::milliseconds> timeout);
  std::optional<std::chrono::milliseconds> read_timeout() const;

  // TCP keep-alive on the socket under the connection, so that a path that died without a FIN
  // or RST fails the next read instead of leaving it idle for ever. False when refused.
  bool set_tcp_keepalive(std::chrono::seconds idle, std::chrono::seconds interval, int probes);

  // One message: Text, Binary, Ping and Pong as they come (pings are answered by the client
  // itself, at once), Close once when the peer closes; then ConnectionClosed, then AlreadyClosed.
  // A message over 16 MiB fails the connection (MessageTooLarge); so does a peer silent past
  // the keep-alive's deadline (PeerSilent), and every later read and send repeats that error.
  Result<WsMessage, WsError> read();

  // Writes one message completely (Close goes through close()). Raw frames cannot be sent.
  // A Pong with the payload of a ping that read() reported is the client's own answer to it,
  // already on its way: it succeeds without a second frame, so each ping gets one pong.
  Result<void, WsError> send(const WsMessage& message);
  Result<void, WsError> flush();  // writes are complete when send returns

  // Sends a close frame (or an empty one) and waits at most `wait` for the peer's answer.
  Result<void, WsError> close(const std::optional<WsCloseFrame>& frame,
                              std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

  struct Impl;

 private:
  explicit WebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvalen::net
