/*
 * Opens a client WebSocket over TCP or TLS and offers blocking read, send and close on top of
 * Boost.Beast's asynchronous calls. WebSocket::connect checks the headers and picks the stream
 * type, connect_as follows redirects within one origin, and a Connection runs the opening steps
 * and then owns the stream. No thread works in the background: handlers, pongs and keep-alive
 * timers advance only while a call drives the io_context. A read may stay under way between calls,
 * so its results live in members; handlers of opening steps and writes refer to locals and must
 * run before the call returns.
 */
#include "platform/net/websocket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>

#include "platform/net/url_origin.hpp"
#include "platform/net/url_text.hpp"
#include "platform/net/ws_keepalive.hpp"
#include "platform/rt/ascii.hpp"

namespace morvalen::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

const char* ws_message_kind_name(WsMessageKind kind) {
  switch (kind) {
    case WsMessageKind::Text:
      return "Text";
    case WsMessageKind::Binary:
      return "Binary";
    case WsMessageKind::Ping:
      return "Ping";
    case WsMessageKind::Pong:
      return "Pong";
    case WsMessageKind::Close:
      return "Close";
    case WsMessageKind::Frame:
      return "Frame";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn about a kind that is added and not named here.
  return "Frame";
}

const char* WsError::kind_name() const {
  switch (kind) {
    case WsErrorKind::ConnectionClosed:
      return "ConnectionClosed";
    case WsErrorKind::AlreadyClosed:
      return "AlreadyClosed";
    case WsErrorKind::Io:
      return "Io";
    case WsErrorKind::Tls:
      return "Tls";
    case WsErrorKind::Protocol:
      return "Protocol";
    case WsErrorKind::PeerSilent:
      return "PeerSilent";
    case WsErrorKind::MessageTooLarge:
      return "MessageTooLarge";
    case WsErrorKind::Handshake:
      return "Handshake";
    case WsErrorKind::InvalidRequest:
      return "InvalidRequest";
    case WsErrorKind::Other:
      return "Other";
  }
  return "Other";
}

const char* WsError::io_kind_name() const {
  switch (io_kind) {
    case WsIoKind::TimedOut:
      return "TimedOut";
    case WsIoKind::ConnectionRefused:
      return "ConnectionRefused";
    case WsIoKind::ConnectionReset:
      return "ConnectionReset";
    case WsIoKind::ConnectionAborted:
      return "ConnectionAborted";
    case WsIoKind::BrokenPipe:
      return "BrokenPipe";
    case WsIoKind::UnexpectedEof:
      return "UnexpectedEof";
    case WsIoKind::NotFound:
      return "NotFound";
    case WsIoKind::Other:
      return "Other";
  }
  return "Other";
}

namespace {

WsError make_error(WsErrorKind kind, std::string text, WsIoKind io = WsIoKind::Other) {
  return WsError{kind, io, std::move(text)};
}

WsError io_timeout(const char* what) {
  return make_error(WsErrorKind::Io, std::string(what) + " timed out", WsIoKind::TimedOut);
}

// Sorts library errors into the kinds an owner acts on. Single codes are tested before whole
// categories, because some belong to a category that means something else: a truncated TLS stream
// would otherwise count as Tls instead of an unexpected end.
WsError from_error_code(const error_code& ec) {
  const std::string text = ec.message();
  if (ec == asio::error::eof || ec == http::error::end_of_stream ||
      ec == asio::ssl::error::stream_truncated) {
    return make_error(WsErrorKind::Io, "connection closed without a closing handshake",
                      WsIoKind::UnexpectedEof);
  }
  if (ec == asio::error::connection_reset) {
    return make_error(WsErrorKind::Io, text, WsIoKind::ConnectionReset);
  }
  if (ec == asio::error::connection_aborted) {
    return make_error(WsErrorKind::Io, text, WsIoKind::ConnectionAborted);
  }
  if (ec == asio::error::broken_pipe)
    return make_error(WsErrorKind::Io, text, WsIoKind::BrokenPipe);
  if (ec == asio::error::connection_refused) {
    return make_error(WsErrorKind::Io, text, WsIoKind::ConnectionRefused);
  }
  if (ec == asio::error::timed_out)
    return make_error(WsErrorKind::Io, text, WsIoKind::TimedOut);
  if (ec.category() == asio::error::get_ssl_category() ||
      ec.category() == asio::ssl::error::get_stream_category()) {
    return make_error(WsErrorKind::Tls, text);
  }
  // The closed code serves just to reach Beast's own WebSocket error category; any code in it
  // counts as a protocol error.
  if (ec.category() == make_error_code(websocket::error::closed).category()) {
    return make_error(WsErrorKind::Protocol, text);
  }
  // These two categories come from name lookup, hence NotFound.
  if (ec.category() == asio::error::get_netdb_category() ||
      ec.category() == asio::error::get_addrinfo_category()) {
    return make_error(WsErrorKind::Io, text, WsIoKind::NotFound);
  }
  if (ec.category() == boost::system::system_category() ||
      ec.category() == asio::error::get_misc_category()) {
    return make_error(WsErrorKind::Io, text);
  }
  return make_error(WsErrorKind::Other, text);
}

// A line break would end the header early and start another, and a zero byte has no place in one.
bool bad_header_char(char c) {
  return c == '\r' || c == '\n' || c == '\0';
}

// Takes the brackets off an IPv6 host, so "[::1]" becomes "::1", the form that the resolver, the
// address parser and the certificate check take.
std::string bare_host(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(bare_host(host), ec);
  return !ec;
}

}  // namespace

// The operations a connection offers, whatever lies under the WebSocket layer.
struct WebSocket::Impl {
  virtual ~Impl() = default;
  virtual Result<WsMessage, WsError> read() = 0;
  virtual Result<void, WsError> send(const WsMessage& message) = 0;
  virtual Result<void, WsError> close(const std::optional<WsCloseFrame>& frame,
                                      std::chrono::milliseconds wait) = 0;
  virtual bool is_tls() const = 0;
  virtual int native_socket() = 0;

  // Filled by the opening handshake, also when the server declines it, and left unchanged
  // afterwards.
  WsHandshakeResponse response;
  HttpHeaders sent;
  // Empty means that a read waits without limit.
  std::optional<std::chrono::milliseconds> read_timeout;
};

namespace {

// Set explicitly rather than left to the library default: a bound on what a peer can make us
// hold in memory.
constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;
// Bounds two queues: the control frames waiting to be reported and the remembered payloads of
// answered pings.
constexpr std::size_t kMaxQueuedControls = 64;
constexpr std::size_t kReadChunk = std::size_t{64} << 10;
// Read storage kept between messages; a larger message's storage goes back once it is taken,
// so one burst does not leave a connection holding megabytes for the rest of the day.
constexpr std::size_t kKeptReadBytes = std::size_t{256} << 10;

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One connection over a plain or a TLS stream. Public calls start an asynchronous operation and
// run the io_context until it is done or its time is up, so an instance must be used by one thread
// at a time.
template <class Stream>
class Connection final : public WebSocket::Impl {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  // Members are built in the order of their declaration, so options_, ioc_ and ssl_ are ready when
  // make_stream uses them.
  explicit Connection(const WsConnectOptions& options)
      : options_(options), ssl_(asio::ssl::context::tls_client), ws_(make_stream()) {}

  bool is_tls() const override { return kTls; }
  int native_socket() override { return beast::get_lowest_layer(ws_).socket().native_handle(); }

  // One attempt at the upgrade; a redirect answer comes back as `redirect`.
  Result<void, WsError> open(const UrlParts& url, const WsHandshakeRequest& request,
                             const std::function<void(const HttpHeaders&)>& before_send,
                             std::optional<std::string>& redirect) {
    // One deadline covers name lookup, connect, TLS and upgrade together; a slow step leaves less
    // time for those after it. Each redirect hop starts a new one.
    const auto deadline = Clock::now() + options_.connect_timeout;
    const std::string host = bare_host(url.origin.host);
    tcp::resolver resolver(ioc_);
    bool done = false;
    error_code ec;
    tcp::resolver::results_type endpoints;
    resolver.async_resolve(host, std::to_string(url.origin.port),
                           [&](error_code e, tcp::resolver::results_type r) {
                             ec = e;
                             endpoints = std::move(r);
                             done = true;
                           });
    // The handler writes to locals of this function, so after a time-out it is cancelled and then
    // run before they go out of scope.
    if (!drive([&] { return done; }, deadline)) {
      resolver.cancel();
      finish_pending([&] { return done; });
      return err(io_timeout("name resolution"));
    }
    if (ec)
      return err(from_error_code(ec));

    done = false;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    asio::async_connect(socket, endpoints, [&](error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (!drive([&] { return done; }, deadline))
      return abort_open("connect", done);
    if (ec)
      return err(from_error_code(ec));
    // Sends small frames at once instead of holding them back to fill a packet. A failure here
    // does not stop the opening, and the next step overwrites ec.
    socket.set_option(tcp::no_delay(true), ec);

    if constexpr (kTls) {
      auto& tls = ws_.next_layer();
      // The server name extension carries DNS names, not addresses, so it is left out for an IP
      // literal.
      if (!is_ip_literal(url.origin.host) &&
          !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str())) {
        return err(make_error(WsErrorKind::Tls, "cannot set the TLS server name"));
      }
      tls.set_verify_mode(asio::ssl::verify_peer);
      // A chain to a trusted root is not enough: the certificate must also name this host or
      // address.
      tls.set_verify_callback(asio::ssl::host_name_verification(host));
      done = false;
      tls.async_handshake(asio::ssl::stream_base::client, [&](error_code e) {
        ec = e;
        done = true;
      });
      if (!drive([&] { return done; }, deadline))
        return abort_open("TLS handshake", done);
      if (ec)
        return err(from_error_code(ec));
    }

    // Beast builds its own request; the decorator puts ours in its place, keeping Beast's key
    // because the answer is checked against it.
    HttpHeaders sent;
    // Runs while Beast prepares the upgrade request, within the handshake below, so its references
    // to locals are still valid.
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      const std::string key(req[http::field::sec_websocket_key]);
      HttpHeaders fields;
      for (const auto& [name, value] : request.headers) {
        // The value in the caller's list is a placeholder that keeps the header's position.
        fields.emplace_back(name, rt::iequals(name, "Sec-WebSocket-Key") ? key : value);
      }
      // Upgrade headers the list lacks follow it, with Beast's values.
      for (const auto& f : req.base()) {
        const std::string name(f.name_string());
        if (!has_header(fields, name))
          fields.emplace_back(name, std::string(f.value()));
      }
      // The new list is complete before the old fields are cleared. Insert, unlike set, keeps
      // several headers of the same name.
      req.base().clear();
      for (const auto& [name, value] : fields)
        req.base().insert(name, value);
      sent = fields;
      // The callback sees the final headers, key included, before they are sent. After a redirect
      // it runs again for the next attempt.
      if (before_send)
        before_send(sent);
    }));
    websocket::response_type res;
    done = false;
    const std::string host_field = url.origin.host;
    // The host passed here becomes Beast's Host field, which is used only if the caller's list has
    // none.
    ws_.async_handshake(res, host_field, url.target, [&](error_code e) {
      ec = e;
      done = true;
    });
    if (!drive([&] { return done; }, deadline))
      return abort_open("WebSocket upgrade", done);
    // Stored before the result is looked at, so a declined upgrade also leaves its status and
    // headers behind.
    this->sent = std::move(sent);
    this->response.status = static_cast<std::uint16_t>(res.result_int());
    this->response.headers.clear();
    for (const auto& f : res.base()) {
      this->response.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    // Beast uses this code for a well-formed HTTP answer that is not an upgrade. A 3xx with
    // Location returns success with `redirect` set, and connect_as decides whether to follow it.
    if (ec == websocket::error::upgrade_declined) {
      const auto status = res.result_int();
      if (status >= 300 && status < 400) {
        auto it = res.find(http::field::location);
        if (it == res.end()) {
          return err(make_error(WsErrorKind::Handshake,
                                "redirect " + std::to_string(status) + " without Location"));
        }
        redirect = std::string(it->value());
        return {};
      }
      return err(make_error(WsErrorKind::Handshake, "WebSocket upgrade refused: HTTP " +
                                                        std::to_string(status) + " " +
                                                        std::string(res.reason())));
    }
    // WebSocket errors at this stage, such as an answer that does not match the key, are reported
    // as Handshake and not as Protocol; other errors keep their kind.
    if (ec) {
      auto e = from_error_code(ec);
      if (ec.category() == make_error_code(websocket::error::closed).category())
        e.kind = WsErrorKind::Handshake;
      return err(std::move(e));
    }
    // The size limit is kept here, not by Beast: Beast fails an oversized message by closing,
    // and over TLS the close's error (data after close_notify) replaces the real cause.
    ws_.read_message_max(0);
    if (options_.ping_after_silence)
      ws_.set_option(ws_keepalive_timeout(*options_.ping_after_silence));
    // Called by Beast from within a read for each control frame. Close frames are not queued,
    // since they end the read with an error that take_read turns into a message.
    ws_.control_callback([this](websocket::frame_type type, beast::string_view payload) {
      // A peer flooding control frames between two reads gets only the first ones reported.
      if (controls_.size() >= kMaxQueuedControls) {
        return;
      }
      if (type == websocket::frame_type::ping) {
        controls_.push_back(WsMessage::ping(std::string(payload)));
        // Beast writes its pong right after this call, whatever the owner does.
        if (answered_.size() >= kMaxQueuedControls)
          answered_.pop_front();
        answered_.emplace_back(payload);
      } else if (type == websocket::frame_type::pong) {
        controls_.push_back(WsMessage::pong(std::string(payload)));
      }
    });
    return {};
  }

  // Returns the next control frame or message. Remembered failures come first, then the closed
  // states, then queued control frames, and only then a finished or new read.
  Result<WsMessage, WsError> read() override {
    if (lasting_failure_)
      return err(*lasting_failure_);
    if (state_ == State::Failed || state_ == State::Closed) {
      return err(make_error(WsErrorKind::AlreadyClosed, "connection already closed"));
    }
    // The close message was returned by the call before; this one reports the normal end once and
    // moves on to Closed.
    if (state_ == State::PeerClosed) {
      state_ = State::Closed;
      return err(make_error(WsErrorKind::ConnectionClosed, "connection closed normally"));
    }
    std::optional<Clock::time_point> deadline;
    // Computed once, so control frames or parts arriving meanwhile do not extend the wait.
    if (read_timeout)
      deadline = Clock::now() + *read_timeout;
    for (;;) {
      // Control frames that came in during a read are older than the end of its message, so they
      // go out first.
      if (!controls_.empty()) {
        WsMessage m = std::move(controls_.front());
        controls_.pop_front();
        return m;
      }
      if (read_done_)
        return take_read();
      // After a time-out the earlier read is still under way. It must not be started twice, as
      // Beast allows a single read at a time.
      if (!read_in_flight_)
        start_read();
      const bool ready = drive([&] { return read_done_ || !controls_.empty(); }, deadline);
      if (!ready) {
        // A read still under way means that the time ran out. It is left running, so the next call
        // picks up where this one stopped and no bytes are lost.
        if (read_in_flight_)
          return err(io_timeout("read"));
        return err(make_error(WsErrorKind::Other, "read ended without a result"));
      }
    }
  }

  // Blocks until the frame is written or write_timeout passes. A read under way may finish
  // meanwhile; its result waits in the members for the next read().
  Result<void, WsError> send(const WsMessage& message) override {
    if (lasting_failure_)
      return err(*lasting_failure_);
    if (state_ != State::Open) {
      return err(make_error(WsErrorKind::AlreadyClosed, "connection already closed"));
    }
    if (message.kind == WsMessageKind::Pong) {
      // The owner's answer to a ping the client has already answered is that answer: one pong
      // per ping. Pings before it that the owner left unanswered were answered all the same.
      auto it = std::find(answered_.begin(), answered_.end(), message.payload);
      if (it != answered_.end()) {
        // Removes the match and all payloads before it. With "a" and "b" remembered, a pong for
        // "b" clears both, and a later pong for "a" goes out as a frame.
        answered_.erase(answered_.begin(), it + 1);
        return {};
      }
    }
    bool done = false;
    error_code ec;
    // The default argument lets one handler serve writes, which also pass a byte count, and
    // control frames, which pass just the error.
    auto on_done = [&](error_code e, std::size_t = 0) {
      ec = e;
      done = true;
    };
    switch (message.kind) {
      case WsMessageKind::Text:
      case WsMessageKind::Binary:
        // Beast takes the message type from this setting when the write starts, so it is set
        // before each data message.
        ws_.text(message.kind == WsMessageKind::Text);
        // The buffer only points at the payload. That holds because this function does not return
        // before the write's handler has run or the socket has been closed.
        ws_.async_write(asio::buffer(message.payload), on_done);
        break;
      case WsMessageKind::Ping:
      case WsMessageKind::Pong: {
        // The protocol allows 125 bytes in a control frame. Checked first, because copying a
        // longer payload into the fixed-size buffer would throw.
        if (message.payload.size() > websocket::ping_data::static_capacity) {
          return err(make_error(WsErrorKind::InvalidRequest, "control frame payload too long"));
        }
        websocket::ping_data data(message.payload.begin(), message.payload.end());
        if (message.kind == WsMessageKind::Ping) {
          ws_.async_ping(data, [&](error_code e) { on_done(e); });
        } else {
          ws_.async_pong(data, [&](error_code e) { on_done(e); });
        }
        break;
      }
      case WsMessageKind::Close:
        return close(message.close, std::chrono::milliseconds(1000));
      case WsMessageKind::Frame:
        return err(make_error(WsErrorKind::InvalidRequest, "raw frames cannot be sent"));
    }
    // After a time-out part of the frame may already be on the wire, so the stream cannot be used
    // again. The socket is closed, which ends the write, and the handler then runs while done and
    // ec still exist.
    if (!drive([&] { return done; }, Clock::now() + options_.write_timeout)) {
      fail_socket();
      finish_pending([&] { return done; });
      return err(io_timeout("write"));
    }
    if (ec)
      return err(after_failure(ec));
    return {};
  }

  // Starts the closing handshake and gives it at most `wait`. When the time runs out this still
  // returns success, and the operation stays pending until the destructor ends it.
  Result<void, WsError> close(const std::optional<WsCloseFrame>& frame,
                              std::chrono::milliseconds wait) override {
    if (state_ != State::Open) {
      return err(make_error(WsErrorKind::AlreadyClosed, "connection already closed"));
    }
    websocket::close_reason reason;
    // Without a frame the reason keeps the code none, and a close frame without a payload is sent.
    if (frame) {
      // A control frame holds 125 bytes and the code takes two, which leaves 123 for the reason.
      if (frame->reason.size() > websocket::reason_string::static_capacity) {
        return err(make_error(WsErrorKind::InvalidRequest, "close reason too long"));
      }
      reason.code = frame->code;
      reason.reason = frame->reason;
    }
    // Set before anything is sent, so later sends and reads are refused even if closing fails.
    state_ = State::Closed;
    close_done_ = false;
    // The handler may run after this function has returned, so it writes to members and not to
    // locals.
    ws_.async_close(reason, [this](error_code e) {
      close_ec_ = e;
      close_done_ = true;
    });
    // The peer's answer is not needed; what is still under way ends with this object.
    drive([&] { return close_done_; }, Clock::now() + wait);
    // An aborted operation or a connection already closed amounts to the wanted end; other errors
    // are reported.
    if (close_done_ && close_ec_ && close_ec_ != asio::error::operation_aborted &&
        close_ec_ != websocket::error::closed) {
      return err(from_error_code(close_ec_));
    }
    return {};
  }

  // Closing the socket makes pending operations complete with an error, and poll then runs their
  // handlers while the members they use still exist. The restart is needed because a stopped
  // io_context runs nothing.
  ~Connection() override {
    error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
    ioc_.restart();
    ioc_.poll(ec);  // let aborted operations finish while their captures still live
  }

 private:
  // Open becomes PeerClosed when the peer's close is read, and Closed at the next read. close()
  // goes straight to Closed, and an error or time-out that breaks the stream leads to Failed. No
  // path leads back to Open.
  enum class State { Open, PeerClosed, Closed, Failed };

  // Runs inside the constructor's initialiser list. A constructor has no result to return, so a
  // failure to load the roots is left in ca_error_, which connect_as checks before opening.
  Stream make_stream() {
    if constexpr (kTls) {
      ssl_.set_verify_mode(asio::ssl::verify_peer);
      error_code ec;
      if (options_.ca_file.empty()) {
        // An empty ca_file selects the system's roots; a given file is used in their place, not in
        // addition.
        ssl_.set_default_verify_paths(ec);
      } else {
        ssl_.load_verify_file(options_.ca_file, ec);
      }
      ca_error_ = ec;
      return Stream(ioc_, ssl_);
    } else {
      return Stream(ioc_);
    }
  }

 public:
  // Declared ahead of ws_, so it is already constructed when make_stream, called to build ws_,
  // stores the error in it.
  error_code ca_error_;

 private:
  // Runs handlers until `ready` holds or the deadline passes; false on time-out or when
  // nothing is left to run.
  template <class Ready>
  bool drive(Ready ready, std::optional<Clock::time_point> deadline) {
    // The condition is tested before the deadline, so a result that is already there counts even
    // if the time has passed.
    while (!ready()) {
      // An io_context that ran out of work stays stopped, and running it again returns at once
      // until it is restarted.
      if (ioc_.stopped())
        ioc_.restart();
      std::size_t n = 0;
      if (deadline) {
        if (Clock::now() >= *deadline)
          return false;
        n = ioc_.run_one_until(*deadline);
      } else {
        n = ioc_.run_one();
      }
      // Zero handlers can mean that the time passed or that no work is left. Only the second
      // leaves the context stopped; for the first, the loop comes round to the deadline check.
      if (n == 0 && ioc_.stopped() && !ready())
        return false;  // nothing left to run
    }
    return true;
  }

  template <class Ready>
  void finish_pending(Ready ready) {
    // The operation has been cancelled or its socket closed, so its handler is due at once; the
    // five seconds are a bound, not an expected wait.
    drive(ready, Clock::now() + std::chrono::seconds(5));
  }

  // Gives up on an opening step: its handler still refers to the caller's locals, so it must
  // run before the caller returns.
  Result<void, WsError> abort_open(const char* what, const bool& done) {
    fail_socket();
    finish_pending([&] { return done; });
    return err(io_timeout(what));
  }

  // Closing the socket is also what completes pending operations on it, so callers that wait for a
  // handler call this first.
  void fail_socket() {
    error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
    state_ = State::Failed;
  }

  void start_read() {
    read_in_flight_ = true;
    read_part();
  }

  // One part of the message; one byte over the limit is enough to refuse it.
  void read_part() {
    // At least 1 here, because reading stops as soon as rx_ exceeds the limit. An empty buffer
    // gives 16777217, which is cut to chunks of 65536; at exactly 16777216 bytes the room is 1,
    // enough to notice a longer message.
    const std::size_t room = kMaxMessageBytes + 1 - rx_.size();
    ws_.async_read_some(rx_, std::min(room, kReadChunk), [this](error_code e, std::size_t) {
      // Tested before the end of the message, so one that ends exactly one byte over the limit is
      // refused as well.
      if (!e && rx_.size() > kMaxMessageBytes) {
        too_large_ = true;
      } else if (!e && !ws_.is_message_done()) {
        // Starts the next part from the handler, so a message of many parts needs no further call
        // and goes on even if read() has timed out in between.
        read_part();
        return;
      }
      // These flags hand the outcome to read(), in this call or a later one.
      read_ec_ = e;
      read_done_ = true;
      read_in_flight_ = false;
    });
  }

  // Turns the finished read into a message or an error and clears its flags, so the next read()
  // starts a new one.
  Result<WsMessage, WsError> take_read() {
    read_done_ = false;
    const error_code ec = read_ec_;
    read_ec_ = {};
    if (too_large_) {
      // The rest of the message is never read: the connection cannot go on.
      const std::size_t received = rx_.size();
      rx_.clear();
      rx_.shrink_to_fit();
      // The failure is also stored in lasting_failure_, because the Failed state alone would make
      // later calls report "already closed".
      fail_socket();
      lasting_failure_ = make_error(WsErrorKind::MessageTooLarge,
                                    ws_message_too_large_text(received, kMaxMessageBytes));
      return err(*lasting_failure_);
    }
    // Beast ends a read with this code once the peer's close frame has arrived and been answered.
    if (ec == websocket::error::closed) {
      state_ = State::PeerClosed;
      const auto& r = ws_.reason();
      std::optional<WsCloseFrame> frame;
      // The code none means that the close frame had no payload, so the message carries no frame
      // instead of an invented code.
      if (r.code != websocket::close_code::none) {
        frame = WsCloseFrame{static_cast<std::uint16_t>(r.code),
                             std::string(r.reason.data(), r.reason.size())};
      }
      return WsMessage::close_with(std::move(frame));
    }
    if (ec) {
      if (state_ == State::Closed) {
        return err(make_error(WsErrorKind::ConnectionClosed, "connection closed normally"));
      }
      return err(after_failure(ec));
    }
    WsMessage m;
    // The type is asked for after the last part, when it applies to the message just read. An
    // empty message comes out with an empty payload, not as an error.
    m.kind = ws_.got_text() ? WsMessageKind::Text : WsMessageKind::Binary;
    m.payload = beast::buffers_to_string(rx_.data());
    // Consuming empties the buffer but keeps its capacity, which the next message reuses if it is
    // within the limit below.
    rx_.consume(rx_.size());
    if (rx_.capacity() > kKeptReadBytes)
      rx_.shrink_to_fit();
    return m;
  }

  // Marks the connection as failed and picks the cause to report, for reads and writes alike.
  WsError after_failure(const error_code& ec) {
    state_ = State::Failed;
    // The text needs the configured interval, so the silent-peer cause applies only when
    // keep-alive was asked for.
    if (is_ws_peer_silent(ec) && options_.ping_after_silence) {
      // Whichever operation hears of it first, every later one gets the same cause.
      lasting_failure_ =
          make_error(WsErrorKind::PeerSilent, ws_peer_silent_text(*options_.ping_after_silence));
      return *lasting_failure_;
    }
    return from_error_code(ec);
  }

  WsConnectOptions options_;
  // Declared before ssl_ and ws_, which depend on it: the stream is built after both and destroyed
  // before them.
  asio::io_context ioc_;
  asio::ssl::context ssl_;
  Stream ws_;
  beast::flat_buffer rx_;
  std::deque<WsMessage> controls_;
  std::deque<std::string> answered_;  // payloads of pings reported and answered by Beast
  // Set while a read is under way, which may last over several calls to read(). read_done_ takes
  // over once a result waits to be taken, so the two are not true together between calls.
  bool read_in_flight_ = false;
  bool read_done_ = false;
  error_code read_ec_;
  bool close_done_ = false;
  error_code close_ec_;
  State state_ = State::Open;
  bool too_large_ = false;
  std::optional<WsError> lasting_failure_;  // a failure every later operation reports again
};

template <class Stream>
Result<std::unique_ptr<WebSocket::Impl>, WsError> connect_as(
    const WsHandshakeRequest& request, const WsConnectOptions& options,
    const std::function<void(const HttpHeaders&)>& before_send) {
  // The URL of the current hop, against which a relative location is resolved.
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    auto parts = split_url(url);
    if (!parts)
      return err(make_error(WsErrorKind::InvalidRequest, parts.error()));
    // Each hop gets a new connection, since a stream that has been declined is not used again.
    auto conn = std::make_unique<Connection<Stream>>(options);
    if (conn->ca_error_) {
      return err(make_error(WsErrorKind::Tls,
                            "cannot load the trusted roots: " + conn->ca_error_.message()));
    }
    std::optional<std::string> redirect;
    auto opened = conn->open(*parts, request, before_send, redirect);
    if (!opened)
      return err(std::move(opened).error());
    if (!redirect)
      return std::unique_ptr<WebSocket::Impl>(std::move(conn));
    // Tested when a redirect has arrived. With a maximum of 3, the counts 0, 1 and 2 are followed,
    // and a fourth redirect finds 3 and fails.
    if (redirects >= options.max_redirects) {
      return err(make_error(
          WsErrorKind::Handshake,
          "too many redirects (more than " + std::to_string(options.max_redirects) + ")"));
    }
    auto next = resolve_location(url, *redirect);
    if (!next)
      return err(make_error(WsErrorKind::Handshake, next.error()));
    auto to = url_origin(*next);
    // Each hop must match the one before it, so the whole chain stays on the first origin and the
    // request's cookies and other headers do not reach another host or port.
    if (!to || !same_origin(parts->origin, *to)) {
      return err(make_error(WsErrorKind::Handshake, "redirect from " + url_for_text(url) + " to " +
                                                        url_for_text(*next) +
                                                        " refused: it leaves the origin"));
    }
    // An https location counts as the same origin as wss, so the loop may go on with one. The
    // stream type was chosen from the first URL and does not change.
    url = std::move(*next);
  }
}

}  // namespace

// Checks headers and scheme before any network step, so a malformed request fails with
// InvalidRequest and nothing is sent.
Result<WebSocket, WsError> WebSocket::connect(
    const WsHandshakeRequest& request, const WsConnectOptions& options,
    const std::function<void(const HttpHeaders&)>& before_send) {
  for (const auto& [name, value] : request.headers) {
    // A colon in the name would move the border between name and value.
    if (name.empty() || std::any_of(name.begin(), name.end(), bad_header_char) ||
        name.find(':') != std::string::npos ||
        std::any_of(value.begin(), value.end(), bad_header_char)) {
      return err(make_error(WsErrorKind::InvalidRequest, "invalid header: " + name));
    }
  }
  auto origin = url_origin(request.url);
  if (!origin)
    return err(make_error(WsErrorKind::InvalidRequest, origin.error()));
  // The scheme decides the stream type here, once; after this, the rest of the class reaches the
  // connection through Impl.
  Result<std::unique_ptr<Impl>, WsError> impl =
      origin->scheme == "wss" ? connect_as<TlsStream>(request, options, before_send)
      : origin->scheme == "ws"
          ? connect_as<PlainStream>(request, options, before_send)
          : Result<std::unique_ptr<Impl>, WsError>(err(make_error(
                WsErrorKind::InvalidRequest, "not a WebSocket URL: " + url_for_text(request.url))));
  if (!impl)
    return err(std::move(impl).error());
  return WebSocket(std::move(*impl));
}

// The special members are defined in this file because destroying the unique_ptr needs the
// complete Impl. After a move the source holds no connection, and its other methods must not be
// called.
WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

// The reference points into the connection and is valid only as long as it lives.
const WsHandshakeResponse& WebSocket::handshake_response() const {
  return impl_->response;
}
const HttpHeaders& WebSocket::sent_headers() const {
  return impl_->sent;
}
bool WebSocket::is_tls() const {
  return impl_->is_tls();
}

// Read at the start of each read(), so a change counts from the next call on.
void WebSocket::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
  impl_->read_timeout = timeout;
}
std::optional<std::chrono::milliseconds> WebSocket::read_timeout() const {
  return impl_->read_timeout;
}

bool WebSocket::set_tcp_keepalive(std::chrono::seconds idle, std::chrono::seconds interval,
                                  int probes) {
  const int fd = impl_->native_socket();
  const int on = 1;
  const int idle_s = static_cast<int>(idle.count());
  const int interval_s = static_cast<int>(interval.count());
  // Stops at the first option the system refuses and returns false; options set before it stay in
  // force. Idle time and interval are passed in whole seconds.
  return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

Result<WsMessage, WsError> WebSocket::read() {
  return impl_->read();
}
Result<void, WsError> WebSocket::send(const WsMessage& message) {
  return impl_->send(message);
}
// Nothing is held back: send() returns only after its frame has been handed to the socket or has
// failed.
Result<void, WsError> WebSocket::flush() {
  return {};
}
Result<void, WsError> WebSocket::close(const std::optional<WsCloseFrame>& frame,
                                       std::chrono::milliseconds wait) {
  return impl_->close(frame, wait);
}

}  // namespace morvalen::net
