/*
 * Carries local TCP connections to a named service over streams of one shared QUIC connection.
 * bind_tunnel_listener opens a loopback listener and spawns the accept loop, which spawns a task
 * for every client it admits. That task takes the shared connection from the slot, opens a stream
 * on it, names the service, waits for an accepting reply and then copies bytes both ways. The slot
 * is what the sessions share: the first session to need a connection fills it, a later one
 * replaces a closed connection, and the end of the accept loop empties it. A connection must be
 * authenticated on its control stream before it enters the slot.
 */
#include "brellix/tunnel/tunnel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <memory>
#include <optional>

#include "brellix/tunnel/control_auth.hpp"
#include "brellix/tunnel/peer_check.hpp"
#include "brellix/tunnel/quic_url.hpp"
#include "brellix/tunnel/response_line.hpp"
#include "brellix/tunnel/service_lines.hpp"
#include "platform/quic/client.hpp"
#include "platform/rt/async_mutex.hpp"
#include "platform/rt/failure_of.hpp"
#include "platform/rt/log_target.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/wait_any.hpp"

namespace brellix {

namespace asio = boost::asio;
namespace quic = morvalen::quic;
namespace rt = morvalen::rt;
using morvalen::err;
using morvalen::Result;
using tcp = asio::ip::tcp;

// Offered as the ALPN protocol in the QUIC handshake. The service has to accept the same text, so
// it cannot be changed on one side alone.
inline constexpr std::string_view kTunnelAlpn = "tarvokine-tunnel";

namespace {

// One connection per tunnel, shared by every session; only authenticated connections go in.
using TunnelConnectionSlot = std::shared_ptr<rt::AsyncMutex<std::optional<quic::Connection>>>;

struct TunnelParams {
  std::string url;
  std::string api_key;
  std::string service;
  TunnelOptions options;

  // The key can turn up inside a URL or an error text, so such text passes through here before it
  // is logged.
  std::string masked(std::string_view text) const { return mask_secret(text, api_key); }
};

std::shared_ptr<spdlog::logger> log() {
  return rt::target_logger("brellix::tunnel_client");
}

std::string tcp_text(const tcp::endpoint& ep) {
  if (ep.address().is_v6())
    return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

asio::awaitable<void> wait_closed(quic::Connection conn) {
  co_await conn.wait_closed();
}

// Keeps the control stream open, untouched, for as long as its connection lives. Should the
// wait fail, the connection is closed: without its control stream it is lost, and the next
// session connects anew.
asio::awaitable<void> hold_control_stream(quic::Stream control, quic::Connection conn) {
  auto waiting = wait_closed(conn);
  std::optional<std::string> failure = co_await rt::failure_of(std::move(waiting));
  if (failure) {
    log()->error("Tunnel control stream task failed: {}", *failure);
    conn.close(0, "control stream lost");
  }
  (void)control;
}

// Resolves, connects and authenticates in that order and returns the first error met. The
// connection is handed back only after the control stream is accepted, which is what lets
// get_tunnel_connection store it unchecked.
asio::awaitable<Result<quic::Connection>> connect_tunnel_quic(const TunnelParams& p) {
  auto target = co_await resolve_quic_url(p.url);
  if (!target)
    co_return err(std::move(target).error());
  quic::ClientConfig config;
  config.alpn = std::string(kTunnelAlpn);
  config.server_name = target->server_name;
  config.ca_file = p.options.ca_file;
  config.idle_timeout = p.options.idle_timeout;
  auto executor = co_await asio::this_coro::executor;
  log()->info("Tunnel connecting to {} ({})", p.masked(p.url), endpoint_text(target->address));
  auto conn = quic::start_connect(executor, target->address, config);
  if (!conn)
    co_return err(std::move(conn).error());
  // start_connect only begins the attempt; whether the handshake succeeded is known after this
  // wait.
  if (auto up = co_await conn->established(); !up)
    co_return err(std::move(up).error());
  log()->info("Tunnel QUIC connected to {}", endpoint_text(target->address));
  auto control =
      co_await open_authenticated_control(*conn, p.api_key, p.options.reply_timeout, "Tunnel");
  if (!control)
    co_return err(std::move(control).error());
  log()->info("Tunnel authenticated with {}", p.masked(p.url));
  // The task gets its own handles to the stream and the connection, so the control stream stays
  // held after this function returns.
  rt::spawn(hold_control_stream(*control, *conn));
  co_return *conn;
}

asio::awaitable<Result<quic::Connection>> get_tunnel_connection(const TunnelConnectionSlot& slot,
                                                                const TunnelParams& p) {
  // Held through a whole connect, so sessions arriving meanwhile share its result.
  auto guard = co_await slot->lock();
  // A stored connection with a close reason is dead and counts as absent, so a lost connection is
  // noticed when the next session asks for one.
  if (*guard && !(*guard)->close_reason())
    co_return **guard;
  if (*guard)
    log()->info("Tunnel QUIC connection lost, reconnecting...");
  auto conn = co_await connect_tunnel_quic(p);
  // A failed connect leaves the slot as it was, empty or dead, so the next caller to get the lock
  // tries again.
  if (!conn)
    co_return err(std::move(conn).error());
  *guard = *conn;
  co_return *conn;
}

using CopyResult = Result<std::uint64_t>;

// Gives "Ok(512)" for a copy that moved 512 bytes and "Err(reason)" for one that failed.
std::string copy_text(const CopyResult& r) {
  return r ? "Ok(" + std::to_string(*r) + ")" : "Err(" + r.error() + ")";
}

// Each chunk is written in full before the next read, so at most one buffer of 8192 bytes is held
// here. Every return finishes the stream first, so that the service sees the end of the client's
// data. A client that sends 8292 bytes and closes gives a total of 8292.
asio::awaitable<CopyResult> copy_tcp_to_quic(tcp::socket& socket, quic::Stream stream) {
  std::array<std::uint8_t, 8192> buf;
  std::uint64_t total = 0;
  for (;;) {
    auto [ec, n] =
        co_await socket.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    // End of file is the client closing its sending side, the normal end. Other codes, including
    // the abort caused by the watch task's cancel, are returned as errors.
    if (ec == asio::error::eof)
      break;
    if (ec) {
      (void)stream.finish();
      co_return err(ec.message());
    }
    auto w = co_await stream.write_all(std::span<const std::uint8_t>(buf.data(), n));
    if (!w) {
      (void)stream.finish();
      co_return err(std::move(w).error());
    }
    total += n;
  }
  (void)stream.finish();
  co_return total;
}

// The counterpart of copy_tcp_to_quic. It shuts down only the sending side of the socket, so the
// client sees end of data but can go on sending through the other copy.
asio::awaitable<CopyResult> copy_quic_to_tcp(quic::Stream stream, tcp::socket& socket) {
  std::array<std::uint8_t, 8192> buf;
  std::uint64_t total = 0;
  boost::system::error_code ignored;
  for (;;) {
    auto n = co_await stream.read_some(buf);
    if (!n) {
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      co_return err(std::move(n).error());
    }
    // Zero bytes without an error marks the end of the service's data.
    if (*n == 0)
      break;
    auto [ec, m] = co_await asio::async_write(socket, asio::buffer(buf.data(), *n),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) {
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      co_return err(ec.message());
    }
    total += m;
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  co_return total;
}

// The socket is shared with the session's copy and watch tasks, which may outlive a session
// that failed.
asio::awaitable<Result<void>> run_session(std::shared_ptr<tcp::socket> socket,
                                          const std::string& peer, const TunnelParams& p,
                                          const TunnelConnectionSlot& slot) {
  auto conn = co_await get_tunnel_connection(slot, p);
  if (!conn)
    co_return err(std::move(conn).error());
  auto stream = co_await conn->open_bidi();
  if (!stream)
    co_return err("Failed to open tunnel stream");
  std::string line = service_line(p.service);
  if (auto w = co_await stream->write_all(line); !w)
    co_return err("Failed to send service request");
  // The reply arrives on the same stream as the service's data, so it has to be taken off before
  // copying starts; otherwise the client would receive it as payload.
  auto reply = co_await read_response_line(*stream, p.options.reply_timeout);
  if (!reply)
    co_return err(std::move(reply).error());
  if (!reply_accepts(*reply, "connected"))
    co_return err("Tunnel handshake failed: " + *reply);
  log()->debug("Tunnel established: {} -> {} (service: {})", peer, p.masked(p.url), p.service);

  // Both directions on this task's strand, so the socket is never used from two threads. The
  // toward-service copy waits on the local client; when the connection ends under it, its
  // read is cancelled so the session can end.
  auto executor = co_await asio::this_coro::executor;
  // The latches and the result are shared because the detached tasks capture them and must not
  // depend on this coroutine's frame.
  auto up_done = std::make_shared<quic::Latch>();
  auto session_done = std::make_shared<quic::Latch>();
  auto up_result = std::make_shared<std::optional<CopyResult>>();
  asio::co_spawn(
      executor,
      [socket, s = *stream, up_done, up_result]() -> asio::awaitable<void> {
        auto r = co_await copy_tcp_to_quic(*socket, s);
        // Stored before the latch is set: the closing log line dereferences the result as soon as
        // up_done has been waited for.
        up_result->emplace(std::move(r));
        up_done->set();
      },
      asio::detached);
  auto watch_done = std::make_shared<quic::Latch>();
  asio::co_spawn(
      executor,
      [socket, c = *conn, session_done, up_done, watch_done]() -> asio::awaitable<void> {
        // The result is the position of the latch that fired: 0 for the connection closing, 1 for
        // the end of the toward-service copy, 2 for the end of the session. Only 0 calls for a
        // cancel.
        std::size_t which = co_await rt::wait_any(c.closed_latch(), *up_done, *session_done);
        if (which == 0 && !session_done->is_set()) {
          boost::system::error_code ignored;
          socket->cancel(ignored);
        }
        watch_done->set();
      },
      asio::detached);
  auto down = co_await copy_quic_to_tcp(*stream, *socket);
  // One direction ending does not end the session. A client that has finished sending still gets
  // the rest of its answer, and a service that has finished can still be sent to.
  co_await up_done->wait();
  session_done->set();
  // Once the watch task is done, it can no longer cancel anything on the socket after the session
  // has returned.
  co_await watch_done->wait();
  // A copy that failed shows up only here, for example as "tcp->quic: Ok(512), quic->tcp:
  // Err(reason)". The session still returns success; the errors it returns come from the steps
  // before copying.
  log()->debug("Tunnel closed: {} (tcp->quic: {}, quic->tcp: {})", peer,
               p.masked(copy_text(**up_result)), p.masked(copy_text(down)));
  co_return Result<void>();
}

// Takes its arguments by value because run_session refers to peer, p and slot across its
// suspensions; they live in this frame until it finishes.
asio::awaitable<void> session_outcome(std::shared_ptr<tcp::socket> socket, std::string peer,
                                      TunnelParams p, TunnelConnectionSlot slot) {
  auto r = co_await run_session(socket, peer, p, slot);
  if (!r)
    log()->warn("Tunnel session from {} ended: {}", peer, p.masked(r.error()));
}

// A fault ends the session as an error does: logged, and the local socket closed, which also
// ends the session's copy tasks.
asio::awaitable<void> tunnel_connection(tcp::socket accepted, std::string peer, TunnelParams p,
                                        TunnelConnectionSlot slot) {
  auto socket = std::make_shared<tcp::socket>(std::move(accepted));
  // Copied because p is moved into the session on the next line, while a failure text still has to
  // be masked afterwards.
  const std::string key = p.api_key;
  auto session = session_outcome(socket, peer, std::move(p), std::move(slot));
  std::optional<std::string> failure = co_await rt::failure_of(std::move(session));
  if (failure)
    log()->error("Tunnel session from {} failed: {}", peer, mask_secret(*failure, key));
  boost::system::error_code ignored;
  socket->close(ignored);
}

// Shortages that an immediate retry would most likely meet again, since the client stays queued;
// the accept loop pauses on them instead of spinning. ENFILE, the system-wide file limit, is
// compared by its raw value.
bool is_resource_error(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

// Closes the tunnel's shared connection, if one is open.
asio::awaitable<void> close_tunnel_connection(const TunnelConnectionSlot& slot) {
  // get_tunnel_connection holds this lock during a connect, so closing waits for a connect under
  // way and then closes the connection it produced.
  auto guard = co_await slot->lock();
  if (*guard) {
    (*guard)->close(0, "shutdown");
    guard->reset();
  }
}

asio::awaitable<void> accept_connections(std::shared_ptr<tcp::acceptor> acceptor, TunnelParams p,
                                         TunnelConnectionSlot slot,
                                         rt::WatchReceiver<bool> shutdown) {
  auto executor = co_await asio::this_coro::executor;
  const tcp::endpoint listener = acceptor->local_endpoint();
  // Shared with the signal task, which can outlive the loop.
  auto stopping = std::make_shared<bool>(false);
  // The pause after a resource error, cut short by the signal like a pending accept.
  auto pause = std::make_shared<asio::steady_timer>(executor);
  // Hears the signal on this loop's strand and cancels the pending accept or pause.
  asio::co_spawn(
      executor,
      [acceptor, pause, stopping, shutdown]() mutable -> asio::awaitable<void> {
        // The signal may already be true when this task starts, so its value is read before
        // waiting for a change.
        if (!shutdown.borrow()) {
          for (;;) {
            bool alive = co_await shutdown.changed();
            // A false result means the sender is gone, which stops the tunnel just as a true value
            // does.
            if (!alive || shutdown.borrow())
              break;
          }
        }
        *stopping = true;
        boost::system::error_code ignored;
        // The flag is already set when the cancel wakes the loop, so the loop takes the aborted
        // accept as a stop.
        acceptor->cancel(ignored);
        pause->cancel();
      },
      asio::detached);

  while (!*stopping) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    // Tested before the error code, so that an accept cancelled for shutdown is not logged as a
    // failure.
    if (*stopping)
      break;
    if (ec) {
      log()->warn("Tunnel accept error: {}", ec.message());
      if (is_resource_error(ec)) {
        pause->expires_after(std::chrono::milliseconds(100));
        co_await pause->async_wait(asio::as_tuple(asio::use_awaitable));
      }
      continue;
    }
    boost::system::error_code pe;
    tcp::endpoint peer = socket.remote_endpoint(pe);
    if (pe)
      continue;  // gone already
    // Other programs on the machine can reach a loopback port too, and a session would run on this
    // process's authenticated connection. The test therefore comes before a session is spawned.
    if (!opened_by_this_process(peer, listener)) {
      log()->warn("Tunnel refused local connection from {}: not opened by this process",
                  tcp_text(peer));
      continue;  // the socket closes here
    }
    log()->debug("Tunnel accepted TCP from {}", tcp_text(peer));
    // Each session gets its own copy of the parameters but points to the same slot. Spawning it
    // lets the loop return to accepting at once.
    rt::spawn(tunnel_connection(std::move(socket), tcp_text(peer), p, slot));
  }

  log()->info("Tunnel accept loop shutting down");
  // Sessions still running are not waited for; closing the connection under them is what ends
  // them.
  co_await close_tunnel_connection(slot);
}

// A fault ends the tunnel as its shutdown does, the listener closed as well: the connection is
// closed, so what ran through it sees its end.
asio::awaitable<void> tunnel_accept_loop(std::shared_ptr<tcp::acceptor> acceptor, TunnelParams p,
                                         TunnelConnectionSlot slot,
                                         rt::WatchReceiver<bool> shutdown) {
  const std::string key = p.api_key;
  auto loop = accept_connections(acceptor, std::move(p), slot, std::move(shutdown));
  std::optional<std::string> failure = co_await rt::failure_of(std::move(loop));
  // Without a failure, accept_connections has already closed the shared connection itself.
  if (!failure)
    co_return;
  log()->error("Tunnel accept loop failed: {}", mask_secret(*failure, key));
  boost::system::error_code ignored;
  acceptor->close(ignored);
  co_await close_tunnel_connection(slot);
}

}  // namespace

// Returns as soon as the listener is ready, before any QUIC connection is tried. A wrong URL or a
// refused key therefore does not fail this call; it shows as a logged warning when a session first
// needs the connection.
asio::awaitable<Result<tcp::endpoint>> bind_tunnel_listener(std::string tunnel_url,
                                                            std::string api_key,
                                                            std::string service,
                                                            rt::WatchReceiver<bool> shutdown,
                                                            TunnelOptions options) {
  auto executor = co_await asio::this_coro::executor;
  auto acceptor = std::make_shared<tcp::acceptor>(executor);
  boost::system::error_code ec;
  // Port 0 lets the system choose a free port, so the real address is known only after the bind
  // and is read back below.
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor->open(loopback.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec keeps the first failure.
  if (!ec)
    acceptor->bind(loopback, ec);
  if (!ec)
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log()->debug("Tunnel listener bind failed: {}", ec.message());
    co_return err("Failed to bind tunnel listener");
  }
  tcp::endpoint local = acceptor->local_endpoint(ec);
  if (ec)
    co_return err(ec.message());
  log()->info("Tunnel listener bound on {}", tcp_text(local));
  auto slot = std::make_shared<rt::AsyncMutex<std::optional<quic::Connection>>>();
  TunnelParams params{std::move(tunnel_url), std::move(api_key), std::move(service),
                      std::move(options)};
  rt::spawn(tunnel_accept_loop(std::move(acceptor), std::move(params), std::move(slot),
                               std::move(shutdown)));
  co_return local;
}

asio::awaitable<Result<tcp::endpoint>> bind_tunnel_listener(std::string tunnel_url,
                                                            std::string api_key,
                                                            std::string service,
                                                            rt::WatchReceiver<bool> shutdown) {
  TunnelOptions options;
  co_return co_await bind_tunnel_listener(std::move(tunnel_url), std::move(api_key),
                                          std::move(service), std::move(shutdown),
                                          std::move(options));
}

}  // namespace brellix
