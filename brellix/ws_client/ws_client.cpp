/*
 * Keeps one depth subscription running over a WebSocket until shutdown. The entry point builds a
 * shared TaskState and starts a coroutine that loops: look at the shutdown signal, parse the URL,
 * connect through an Attempt, stream, pause, start over. While connected, a second coroutine reads
 * frames and passes them through a one-slot channel to the streaming loop, which does the text
 * sends and routes decoded items to the channels in t.ends. An Outcome tells the cycle whether to
 * reconnect or finish, and a fault thrown in any of the coroutines is turned into text at its
 * outer wrapper.
 */
#include "brellix/ws_client/ws_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <memory>
#include <variant>

#include <nlohmann/json.hpp>

#include "brellix/format/decode.hpp"
#include "brellix/items/route.hpp"
#include "brellix/items/seq_gap.hpp"
#include "brellix/tunnel/service_lines.hpp"
#include "brellix/tunnel/signal_pause.hpp"
#include "brellix/ws_client/ws_url.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/quic/latch.hpp"
#include "platform/rt/bounded.hpp"
#include "platform/rt/failure_of.hpp"
#include "platform/rt/lane.hpp"
#include "platform/rt/log_target.hpp"
#include "platform/rt/quantity_text.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/wait_any.hpp"

namespace brellix {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace rt = morvalen::rt;
namespace quic = morvalen::quic;
using tcp = asio::ip::tcp;
using morvalen::json::JsonWriter;

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

std::shared_ptr<spdlog::logger> log() {
  return rt::target_logger("brellix::ws_client");
}

// Declared ahead because TaskState holds a shared_ptr to it, which an incomplete type allows.
struct Attempt;

// Owned by the task coroutine through a shared_ptr, so the inner coroutines may take it by
// reference while the task awaits them.
struct TaskState : DepthClientTask {
  std::string url;  // with the key in its query
  WsDepthOptions options;
  std::shared_ptr<Attempt> attempt;  // the latest connection, closed when the task fails

  // The key's query value and any other copy of the key hidden; the parameter's own name
  // stays readable even when the key happens to occur in it.
  std::string masked(std::string_view text) const {
    // Two passes: first the parameter values, then other copies of the key in the pieces between
    // the parameter names. With the key "api", the text "?api_key=api" becomes "?api_key=***", and
    // only "?" and "***" go through mask_secret. Masking the whole text at once would also hit the
    // "api" inside the parameter's name.
    const std::string url = masked_ws_url(text);
    constexpr std::string_view kParam = "api_key=";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = url.find(kParam, from)) != std::string::npos;
         from = at + kParam.size()) {
      out += mask_secret(std::string_view(url).substr(from, at - from), api_key);
      out += kParam;
    }
    // The piece after the last parameter name, or the whole text when there is none, as in most
    // error messages.
    out += mask_secret(std::string_view(url).substr(from), api_key);
    return out;
  }
};

// Text frames: compact JSON, members in ascending key order.
std::string action_frame(std::string_view action, std::string_view symbol) {
  // For "subscribe" and AAPL the frame is {"action":"subscribe","symbol":"AAPL"}. The key order
  // comes from the order of the calls, so a new member must be put in at its sorted place.
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("action");
  w.string(action);
  w.key("symbol");
  w.string(symbol);
  w.end_object();
  return out;
}

// The depth goes between action and symbol to keep the keys sorted:
// {"action":"set_depth","depth":10,"symbol":"AAPL"}.
std::string set_depth_frame(std::int32_t depth, std::string_view symbol) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("action");
  w.string("set_depth");
  w.key("depth");
  w.integer(depth);
  w.key("symbol");
  w.string(symbol);
  w.end_object();
  return out;
}

// One connect attempt, shared so that a shutdown can cut it short from the waiting task.
struct Attempt {
  // Filled for wss only, and before tls, whose constructor takes it.
  std::shared_ptr<ssl::context> tls_context;
  // Exactly one of plain and tls is set before the steps start; attempt_steps falls back to plain
  // whenever tls is null.
  std::shared_ptr<PlainWs> plain;
  std::shared_ptr<TlsWs> tls;
  // Read after finished is set: a text is the reason of the failure, no value means the stream is
  // ready for use.
  std::optional<std::string> error;
  quic::Latch finished;

  // Closing the TCP socket makes an operation pending on it complete with an error, so the
  // coroutine waiting there ends by itself. The error code is dropped because a socket that is
  // already closed is no problem here.
  void cancel() {
    boost::system::error_code ignored;
    if (plain)
      beast::get_lowest_layer(*plain).socket().close(ignored);
    if (tls)
      beast::get_lowest_layer(*tls).socket().close(ignored);
  }
};

// Does the WebSocket handshake on a transport that is already connected, plain or TLS. Returns no
// value on success, otherwise the error text.
template <class Ws>
asio::awaitable<std::optional<std::string>> upgrade(Ws& ws, const WsUrlParts& parts,
                                                    std::chrono::milliseconds idle_timeout) {
  // Only the idle time and the pings are changed; the time limit of the handshake itself stays the
  // one Beast suggests for a client.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
  timeouts.idle_timeout = idle_timeout;
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  // The read buffer bounds a message instead: past the library's own limit its failure text
  // gives way to whatever the closing handshake meets, and the size would be lost.
  ws.read_message_max(0);
  // A colon in the host marks an IPv6 literal, which parse_ws_url stripped of its brackets and
  // which needs them again in the Host header.
  std::string host =
      parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
  // The scheme's own port is left out of the Host header: over ws, port 80 gives "localhost" and
  // port 8080 gives "localhost:8080".
  if (parts.port != (parts.tls ? "443" : "80"))
    host += ":" + parts.port;
  auto [ec] = co_await ws.async_handshake(host, parts.target, asio::as_tuple(asio::use_awaitable));
  if (ec)
    co_return ec.message();
  co_return std::nullopt;
}

// Resolves, connects, does the TLS handshake for wss, then upgrades; the first step that fails
// stores its text and ends the attempt. Holding the Attempt by shared_ptr keeps the streams alive
// even after the waiting task has given up on it.
asio::awaitable<void> attempt_steps(std::shared_ptr<Attempt> a, WsUrlParts parts,
                                    std::chrono::milliseconds timeout,
                                    std::chrono::milliseconds idle_timeout) {
  // The text must be stored before the latch is set, because the waiting task reads error as soon
  // as it sees finished.
  auto fail = [&](std::string text) {
    a->error = std::move(text);
    a->finished.set();
  };
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [rec, endpoints] =
      co_await resolver.async_resolve(parts.host, parts.port, asio::as_tuple(asio::use_awaitable));
  if (rec) {
    fail(rec.message());
    co_return;
  }
  // The same kind of TCP stream lies under both stacks, so connecting and its deadline need no
  // second version.
  beast::tcp_stream& lowest =
      a->tls ? beast::get_lowest_layer(*a->tls) : beast::get_lowest_layer(*a->plain);
  // Set once, the deadline spans the TCP connect and the TLS handshake together: of 30 s, a
  // connect that took 10 s leaves 20 s for the handshake.
  lowest.expires_after(timeout);
  auto [cec, ep] = co_await lowest.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  if (cec) {
    fail(cec.message());
    co_return;
  }
  std::optional<std::string> up;
  if (a->tls) {
    SSL* handle = a->tls->next_layer().native_handle();
    boost::system::error_code ipec;
    (void)asio::ip::make_address(parts.host, ipec);
    // A set ipec means the host is a name and not an IP address. Only a name is sent as the TLS
    // server name, since that extension does not allow address literals.
    if (ipec && !SSL_set_tlsext_host_name(handle, parts.host.c_str())) {
      fail("cannot set the TLS server name");
      co_return;
    }
    // Must be in place before the handshake. The context's verify_peer checks the chain up to a
    // known root; this callback checks that the certificate was issued for this host.
    a->tls->next_layer().set_verify_callback(ssl::host_name_verification(parts.host));
    auto [hec] = co_await a->tls->next_layer().async_handshake(ssl::stream_base::client,
                                                               asio::as_tuple(asio::use_awaitable));
    if (hec) {
      fail(hec.message());
      co_return;
    }
    // From here the WebSocket stream keeps its own time-outs. A deadline left on the TCP stream
    // would still fire and cut a healthy connection.
    lowest.expires_never();
    up = co_await upgrade(*a->tls, parts, idle_timeout);
  } else {
    lowest.expires_never();
    up = co_await upgrade(*a->plain, parts, idle_timeout);
  }
  if (up) {
    fail(*up);
    co_return;
  }
  // Set with error still empty, which is how the waiting task recognizes success.
  a->finished.set();
}

// A fault in a step fails the attempt: the waiting task must not wait for it forever.
asio::awaitable<void> run_attempt(std::shared_ptr<Attempt> a, WsUrlParts parts,
                                  std::chrono::milliseconds timeout,
                                  std::chrono::milliseconds idle_timeout) {
  auto steps = attempt_steps(a, std::move(parts), timeout, idle_timeout);
  std::optional<std::string> failure = co_await rt::failure_of(std::move(steps));
  // A result already announced is left alone: the waiting task may have read error by now or be
  // using the stream.
  if (failure && !a->finished.is_set()) {
    a->error = std::move(*failure);
    a->finished.set();
  }
}

// What the reader hands to the streaming loop. Text and binary frames carry the payload in data;
// kClosed and kError carry the reason there and are the last frame of their connection.
struct Frame {
  enum Kind { kText, kBinary, kClosed, kError } kind = kText;
  std::string data;
};

// Reads whole messages until the connection ends or the receiving side is gone. The sender is
// taken by reference because read_frames still needs it to report a fault of this loop.
template <class Ws>
asio::awaitable<void> read_each_frame(std::shared_ptr<Ws> ws, rt::BoundedSender<Frame>& out,
                                      WsDepthOptions options) {
  for (;;) {
    // A new buffer for each message, capped at max_message: a longer message fails the read with
    // buffer_overflow instead of growing the memory.
    beast::flat_buffer buffer(options.max_message);
    auto [ec, n] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
    Frame f;
    if (ec) {
      // A Close from the service and a plain end of the TCP stream both count as an orderly end.
      // The streaming loop treats kClosed and kError as a lost connection, but writes an error
      // line for kError alone.
      bool ended = ec == websocket::error::closed || ec == beast::http::error::end_of_stream ||
                   ec == asio::error::eof;
      f.kind = ended ? Frame::kClosed : Frame::kError;
      f.data = ec.message();
      // The ping goes out halfway through the idle time, so the reply had the other half to
      // arrive: 15 s with the default of 30 s.
      if (ec == beast::error::timeout)
        f.data = "the depth service stopped answering: no reply to a ping within " +
                 morvalen::rt::duration_text(options.idle_timeout / 2);
      if (ec == websocket::error::buffer_overflow)
        // The part read so far and what its frame still announces.
        f.data = "the depth service sent a message of at least " +
                 std::to_string(buffer.size() + ws->read_size_hint(1)) +
                 " bytes, over the limit of " + morvalen::rt::byte_limit_text(options.max_message);
    } else {
      f.kind = ws->got_text() ? Frame::kText : Frame::kBinary;
      f.data = beast::buffers_to_string(buffer.data());
    }
    // The final frame is sent before the loop stops, so that the receiver learns the reason and
    // does not just find the channel closed.
    bool last = f.kind == Frame::kClosed || f.kind == Frame::kError;
    if (!co_await out.send(std::move(f)) || last)
      co_return;
  }
}

// A fault of the reader is a read error of the connection, so the connection counts as lost.
template <class Ws>
asio::awaitable<void> read_frames(std::shared_ptr<Ws> ws, rt::BoundedSender<Frame> out,
                                  WsDepthOptions options) {
  // Owns the sender by value, so the channel closes when this coroutine ends, whichever way it
  // ends.
  auto frames = read_each_frame(std::move(ws), out, std::move(options));
  std::optional<std::string> failure = co_await rt::failure_of(std::move(frames));
  if (!failure)
    co_return;
  Frame f;
  f.kind = Frame::kError;
  f.data = "the reader failed: " + *failure;
  (void)co_await out.send(std::move(f));
}

// Beast allows one write at a time on a stream. The sends of a connection all come from
// stream_connection, which awaits each before it goes on, so they cannot overlap.
template <class Ws>
asio::awaitable<boost::system::error_code> send_text(Ws& ws, const std::string& text) {
  ws.text(true);
  auto [ec, n] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

// Sends a Close and does not wait for the answer. Bounded by the stream's own close time-out:
// the socket's timer must not be set while the stream keeps time itself, least of all while a
// read and a keep-alive ping are both under way (Beast refuses that outright).
template <class Ws>
void close_now(const std::shared_ptr<Ws>& ws) {
  // The current options are read first so that only the closing limit changes and the idle and
  // ping settings stay.
  websocket::stream_base::timeout timeouts;
  ws->get_option(timeouts);
  timeouts.handshake_timeout = std::chrono::seconds(1);
  ws->set_option(timeouts);
  // The handler holds the stream, which keeps it alive until the close completes although the
  // caller returns at once.
  ws->async_close(websocket::close_reason{}, [ws](boost::system::error_code) {});
}

// kLost and kSubscribeFailed both lead to a reconnect after the pause; the latter has already
// logged its own warning, so the cycle skips the disconnect line. kEnd finishes the task.
enum class Outcome { kLost, kEnd, kSubscribeFailed };

// Subscribes, then serves three sources in one loop: the shutdown signal, the depth commands and
// the frames of the reader. On kEnd the Close has been started and the connected flag cleared
// here; for the other outcomes the caller closes the socket and clears the flag.
template <class Ws>
asio::awaitable<Outcome> stream_connection(TaskState& t, std::shared_ptr<Ws> ws) {
  std::string frame = action_frame(t.is_l1 ? "subscribe_l1" : "subscribe", t.symbol);
  if (auto ec = co_await send_text(*ws, frame)) {
    log()->warn("L2 WS subscribe send failed: {}", ec.message());
    co_return Outcome::kSubscribeFailed;
  }
  // LULD is an extra: when its subscribe cannot be sent, the connection goes on with the main
  // subscription.
  if (t.luld) {
    frame = action_frame("subscribe_luld", t.symbol);
    if (auto ec = co_await send_text(*ws, frame))
      log()->warn("L2 WS LULD subscribe send failed: {}", ec.message());
  }
  // Set only after the main subscribe was sent, so a reader of the flag never sees true for a
  // connection that failed at that step.
  t.ends.connected->store(true);
  log()->info("{} WS connected, subscribed to {}{}", t.is_l1 ? "L1" : "L2", t.symbol,
              t.luld ? " (with LULD)" : "");
  // Starts afresh with each connection, so numbers are not compared across a reconnect.
  std::uint64_t last_seq = 0;

  // One frame at a time from a reader on this strand, so that a full channel downstream
  // stops the reading too.
  rt::Bounded<Frame> frames(1);
  auto reader = read_frames(ws, frames.tx, t.options);
  asio::co_spawn(co_await asio::this_coro::executor, std::move(reader), asio::detached);
  // Drops this side's own sender and leaves the reader with the only one. Otherwise the channel
  // would stay open after the reader has ended, and the Closed check below could not report the
  // loss.
  frames.tx = rt::BoundedSender<Frame>();
  auto& commands = t.ends.command_rx;
  // Once the command side is gone, its channel is left out of the wait so that the closed channel
  // does not keep waking the loop. The stream itself goes on without commands.
  bool commands_open = true;
  for (;;) {
    std::size_t which;
    if (commands_open) {
      which = co_await rt::wait_any(t.shutdown, commands, frames.rx);
    } else {
      which = co_await rt::wait_any(t.shutdown, frames.rx);
      // Without the commands the frames have index 1; mapping it to 2 keeps one numbering below: 0
      // shutdown, 1 command, 2 frame.
      which = which == 0 ? 0 : 2;
    }
    if (which == 0) {
      // A false result means the sending side is gone, which counts as a shutdown too. A change
      // that leaves the value false is ignored.
      bool alive = co_await t.shutdown.changed();
      if (!alive || t.shutdown.borrow()) {
        log()->info("L2 WS task: shutdown signal for {}, closing", t.symbol);
        close_now(ws);
        t.ends.connected->store(false);
        co_return Outcome::kEnd;
      }
      continue;
    }
    if (which == 1) {
      // The wake-up may find nothing to take; unless the channel is closed, the loop simply waits
      // again.
      auto cmd = commands.try_recv();
      if (!cmd) {
        if (cmd.error() == rt::RecvError::Closed) {
          log()->debug("L2 WS: command channel closed for {}", t.symbol);
          commands_open = false;
        }
        continue;
      }
      frame = set_depth_frame(cmd->depth, t.symbol);
      // A failed send is only logged here; ending the connection is left to what the reader
      // reports.
      if (auto ec = co_await send_text(*ws, frame))
        log()->warn("L2 WS: failed to send set_depth: {}", ec.message());
      else
        log()->debug("L2 WS: sent set_depth {} for {}", cmd->depth, t.symbol);
      continue;
    }
    auto f = frames.rx.try_recv();
    if (!f) {
      // The reader ended without a final frame, so the connection counts as lost.
      if (f.error() == rt::RecvError::Closed)
        co_return Outcome::kLost;
      continue;
    }
    switch (f->kind) {
      case Frame::kClosed:
        co_return Outcome::kLost;
      case Frame::kError:
        log()->error("L2 WS error: {}", f->data);
        co_return Outcome::kLost;
      case Frame::kText: {
        // With exceptions turned off, bad JSON comes back as a discarded value and does not throw,
        // so it cannot end the task.
        auto v = nlohmann::json::parse(f->data, nullptr, false);
        if (v.is_discarded())
          break;  // not JSON: dropped without a line
        // Stays null unless the message is an object whose "type" is a string. The get calls below
        // therefore cannot throw, and other shapes fall through to the unknown branch.
        const nlohmann::json* type = nullptr;
        if (v.is_object())
          if (auto it = v.find("type"); it != v.end() && it->is_string())
            type = &*it;
        // A ping in the service's own JSON, apart from the WebSocket ping frames, which Beast
        // answers itself during a read.
        if (type && type->get<std::string>() == "Ping") {
          std::string pong = R"({"action":"pong"})";
          (void)co_await send_text(*ws, pong);
        } else if (type && type->get<std::string>() == "Status") {
          log()->debug("L2 WS status message: {}", f->data);
        } else {
          log()->debug("L2 WS unknown text message: {}", f->data);
        }
        break;
      }
      case Frame::kBinary: {
        auto env = decode_l2_envelope(reinterpret_cast<const std::uint8_t*>(f->data.data()),
                                      f->data.size());
        // One undecodable message is dropped and last_seq stays as it was; the connection goes on.
        if (!env) {
          log()->debug("Failed to decode msgpack L2 message: {}", env.error().text);
          break;
        }
        // A gap is only logged: the message is still routed and nothing is requested again.
        if (auto missed = seq_gap_missed(env->seq, last_seq))
          log()->warn("L2 seq gap: {} messages missed (last={}, got={})", *missed, last_seq,
                      env->seq);
        last_seq = env->seq;
        // Tested before routing, because a closed receiver found by the router could end the whole
        // connection.
        if (t.is_l1 && std::holds_alternative<L2Depth>(env->message) && t.ends.depth_tx.is_closed())
          break;  // level-1 use keeps no depth receiver: such depth is dropped
        bool gone = co_await route_l2_message(
            std::move(env->message), t.ends.depth_tx, t.ends.trades_tx, t.ends.volume_tx,
            t.ends.company_info_tx, t.ends.depth_status_tx, t.ends.luld_tx);
        if (gone) {
          log()->debug("Receiver dropped, closing WS");
          close_now(ws);
          t.ends.connected->store(false);
          co_return Outcome::kEnd;
        }
        break;
      }
    }
  }
}

// Each pass makes one connection at most. A URL that does not parse, a refused host and a failed
// connect all take the same pause and are tried again.
asio::awaitable<void> connection_cycle(std::shared_ptr<TaskState> t) {
  for (;;) {
    // A signal whose sender is gone counts as a shutdown, since nobody could stop the task later.
    if (t->shutdown.borrow() || t->shutdown.is_closed()) {
      log()->info("L2 WS task: shutdown before connect for {}", t->symbol);
      co_return;
    }
    // The start value also covers the branches that never reach a stream, so they log the
    // reconnect line as well.
    Outcome outcome = Outcome::kLost;
    auto parts = parse_ws_url(t->url);
    if (!parts) {
      log()->warn("L2 WS connect failed ({}): {}", t->masked(t->url), t->masked(parts.error()));
    } else if (!parts->tls && t->has_key && !is_loopback_host(parts->host)) {
      // The key travels in the query: never in clear beyond this machine.
      log()->warn(
          "L2 WS connect refused ({}): an API key is sent only over wss:// or to a "
          "loopback host",
          t->masked(t->url));
    } else {
      auto attempt = std::make_shared<Attempt>();
      // Kept in the state so that ws_depth_client can close this connection after a fault.
      t->attempt = attempt;
      auto executor = co_await asio::this_coro::executor;
      if (parts->tls) {
        attempt->tls_context = std::make_shared<ssl::context>(ssl::context::tls_client);
        boost::system::error_code ec;
        attempt->tls_context->set_verify_mode(ssl::verify_peer, ec);
        if (t->options.ca_file.empty())
          attempt->tls_context->set_default_verify_paths(ec);
        else
          attempt->tls_context->load_verify_file(t->options.ca_file, ec);
        attempt->tls = std::make_shared<TlsWs>(executor, *attempt->tls_context);
      } else {
        attempt->plain = std::make_shared<PlainWs>(executor);
      }
      auto run =
          run_attempt(attempt, *parts, t->options.handshake_timeout, t->options.idle_timeout);
      // Runs as a coroutine of its own so that the wait below can react to a shutdown while the
      // connect is still pending.
      asio::co_spawn(executor, std::move(run), asio::detached);
      if (co_await rt::wait_any(t->shutdown, attempt->finished) == 0) {
        log()->info("L2 WS task: shutdown during connect for {}", t->symbol);
        attempt->cancel();
        co_return;
      }
      if (attempt->error) {
        log()->warn("L2 WS connect failed ({}): {}", t->masked(t->url), t->masked(*attempt->error));
      } else {
        // One co_await per statement: g++ 12 mishandles one in an arm of a conditional.
        if (attempt->tls)
          outcome = co_await stream_connection(*t, attempt->tls);
        else
          outcome = co_await stream_connection(*t, attempt->plain);
        if (outcome == Outcome::kEnd)
          co_return;  // its Close is on the way; the socket closes after it
        // Closing the socket also ends a reader that is still waiting on it.
        attempt->cancel();
        t->ends.connected->store(false);
      }
    }
    // Whole seconds by integer division: 5000 ms is shown as 5, and 1500 ms would be shown as 1.
    if (outcome != Outcome::kSubscribeFailed)
      log()->info("L2 WS disconnected for {}, reconnecting in {}s...", t->symbol,
                  t->options.reconnect_pause.count() / 1000);
    if (co_await pause_unless_signalled(t->shutdown, t->options.reconnect_pause))
      co_return;
  }
}

// A fault ends the task as a lost connection does, without the reconnect that would likely
// meet it again: the connection closed, the flag cleared and the senders dropped with the task.
asio::awaitable<void> ws_depth_client(std::shared_ptr<TaskState> t) {
  auto cycle = connection_cycle(t);
  std::optional<std::string> failure = co_await rt::failure_of(std::move(cycle));
  if (!failure)
    co_return;
  log()->error("L2 WS task failed for {}: {}", t->symbol, t->masked(*failure));
  // Still null when the fault came before the first connect.
  if (t->attempt)
    t->attempt->cancel();
  t->ends.connected->store(false);
}

}  // namespace

DepthClientHandle start_ws_depth_client(std::string url, std::string symbol,
                                        std::optional<std::string> api_key, bool luld, bool is_l1,
                                        rt::WatchReceiver<bool> shutdown, WsDepthOptions options) {
  auto t = std::make_shared<TaskState>();
  // Must come before api_key is moved into new_depth_client_start below; afterwards the key would
  // be gone from this variable.
  t->url = ws_connection_url(url, api_key);
  t->options = std::move(options);
  DepthClientStart start = new_depth_client_start(std::move(symbol), std::move(api_key), luld,
                                                  is_l1, std::move(shutdown));
  // Assigns the base part alone, so the url and options set above stay untouched.
  static_cast<DepthClientTask&>(*t) = std::move(start.task);
  // On the lane, like the QUIC client: a frame and the rows it becomes stay on one thread.
  rt::spawn_on_lane(ws_depth_client(std::move(t)));
  return std::move(start.handle);
}

DepthClientHandle start_ws_depth_client(std::string url, std::string symbol,
                                        std::optional<std::string> api_key, bool luld, bool is_l1,
                                        rt::WatchReceiver<bool> shutdown) {
  WsDepthOptions options;
  return start_ws_depth_client(std::move(url), std::move(symbol), std::move(api_key), luld, is_l1,
                               std::move(shutdown), std::move(options));
}

}  // namespace brellix
