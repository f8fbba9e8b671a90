/*
 * Runs the accepting side of QUIC over one UDP socket. A chain of receives on a strand passes each
 * packet, at once or after a configured delay, to the engine kept for its sender's address, or
 * starts a new engine when the packet can open a connection. A coroutine per new engine waits for
 * its handshake and queues the connection, which accept() takes from the channel. Pending handlers
 * share ownership of the state, so stop() must run to end the receive chain.
 */
#include "platform/quic/server.hpp"

#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/quic/detail/engine.hpp"
#include "platform/quic/detail/tls.hpp"
#include "platform/rt/unbounded.hpp"

namespace morvalen::quic {

using udp = asio::ip::udp;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(asio::any_io_executor ex, ServerConfig cfg)
      : executor(ex), strand(asio::make_strand(ex)), socket(strand), config(std::move(cfg)) {
    rt::Unbounded<Connection> ch;
    accepted_tx = std::move(ch.tx);
    accepted_rx = std::move(ch.rx);
  }
  ~Impl() {
    if (credentials)
      gnutls_certificate_free_credentials(credentials);
  }

  void receive_next() {
    // One receive is outstanding at a time, because `buf` and `from` are reused: the next starts
    // only after this packet was handled or copied.
    socket.async_receive_from(
        asio::buffer(buf), from,
        asio::bind_executor(
            strand, [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
              if (ec)
                return;  // stopped
              if (self->config.path_delay.count() > 0)
                self->delay_packet(n);
              else
                self->on_packet(self->buf.data(), n, self->from);
              self->receive_next();
            }));
  }

  // Held for the path's delay, then taken in as if it had just arrived; on the strand.
  void delay_packet(std::size_t n) {
    delayed.push_back({std::chrono::steady_clock::now() + config.path_delay,
                       std::vector<std::uint8_t>(buf.begin(), buf.begin() + n), from});
    // Only the first queued packet starts the timer; later ones are covered when its handler
    // re-arms. With a 30 ms delay and packets at 0 and 10 ms, it fires at 30, delivers the first,
    // then re-arms for 40.
    if (delayed.size() == 1)
      arm_delay();
  }

  void arm_delay() {
    delay_timer.expires_at(delayed.front().due);
    delay_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec)
        return;
      const auto now = std::chrono::steady_clock::now();
      // The delay is the same for every packet, so the queue is ordered by due time and the loop
      // can stop at the first one not yet due.
      while (!self->delayed.empty() && self->delayed.front().due <= now) {
        Delayed d = std::move(self->delayed.front());
        self->delayed.pop_front();
        self->on_packet(d.bytes.data(), d.bytes.size(), d.from);
      }
      if (!self->delayed.empty())
        self->arm_delay();
    });
  }

  void on_packet(const std::uint8_t* data, std::size_t n, const udp::endpoint& from) {
    std::shared_ptr<detail::Engine> engine;
    {
      std::lock_guard lock(m);
      auto it = engines.find(from);
      if (it != engines.end()) {
        // A closed engine gives up its address here, so the same peer can open a new connection
        // with this very packet.
        if (!it->second->close_reason())
          engine = it->second;
        else
          engines.erase(it);
      }
    }
    if (engine) {
      engine->input(data, n, from);
      return;
    }
    ngtcp2_pkt_hd hd;
    // Non-zero means the packet cannot begin a connection; it is dropped without a reply.
    if (ngtcp2_accept(&hd, data, n) != 0)
      return;
    int fd = socket.native_handle();
    // The send never blocks and its result is ignored: a packet the socket refuses counts as lost,
    // which QUIC recovers from by retransmission.
    auto made = detail::Engine::make_server(
        executor, hd, local, from,
        [fd](const std::uint8_t* data, std::size_t size, const udp::endpoint& to) {
          (void)::sendto(fd, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(to.data()),
                         static_cast<socklen_t>(to.size()));
        },
        credentials, config);
    if (!made)
      return;
    engine = *made;
    {
      std::lock_guard lock(m);
      engines[from] = engine;
    }
    // Handed out once established; a failed handshake just drops it.
    auto owner = std::make_shared<detail::Owner>(engine);
    // The coroutine holds both the owner and the server state until the latch is set. A connection
    // that has already closed by then is not queued.
    asio::co_spawn(
        executor,
        [owner, self = shared_from_this()]() -> asio::awaitable<void> {
          co_await owner->engine->handshake_latch.wait();
          if (owner->engine->established() && !owner->engine->close_reason())
            (void)self->accepted_tx.send(Connection(owner));
          else
            ++self->failed;
        },
        asio::detached);
    engine->input(data, n, from);
  }

  void stop() {
    std::map<udp::endpoint, std::shared_ptr<detail::Engine>> all;
    {
      std::lock_guard lock(m);
      // Emptying the map under the lock lets the engines be closed without holding it.
      all.swap(engines);
    }
    for (auto& [ep, e] : all)
      e->close(0, "server stopped");
    // Socket, timer and queue belong to the strand, so they are torn down there; the aborted
    // receive and wait then return without re-arming.
    asio::post(strand, [self = shared_from_this()] {
      boost::system::error_code ec;
      self->socket.close(ec);
      self->delay_timer.cancel();
      self->delayed.clear();
    });
    accepted_tx = rt::UnboundedSender<Connection>();
  }

  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> strand;
  udp::socket socket;
  udp::endpoint local;
  udp::endpoint from;
  std::array<std::uint8_t, 65536> buf{};
  ServerConfig config;
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    std::vector<std::uint8_t> bytes;
    udp::endpoint from;
  };
  std::deque<Delayed> delayed;  // on the strand
  asio::steady_timer delay_timer{strand};
  gnutls_certificate_credentials_t credentials = nullptr;
  // Guards `engines`, which the strand and the thread calling stop() both use.
  std::mutex m;
  std::map<udp::endpoint, std::shared_ptr<detail::Engine>> engines;
  rt::UnboundedSender<Connection> accepted_tx;
  rt::Receiver<Connection> accepted_rx;
  std::atomic<std::size_t> failed{0};
};

Result<std::unique_ptr<Server>> Server::bind(asio::any_io_executor executor,
                                             const udp::endpoint& local,
                                             const ServerConfig& config) {
  auto impl = std::make_shared<Impl>(executor, config);
  auto cred = detail::load_server_credentials(config);
  if (!cred)
    return err(std::move(cred).error());
  // From here the destructor of Impl frees the credentials, also on the error returns below.
  impl->credentials = *cred;
  boost::system::error_code ec;
  impl->socket.open(local.protocol(), ec);
  if (!ec)
    impl->socket.bind(local, ec);
  // Reads back the actual address, since binding to port 0 lets the system pick the port.
  if (!ec)
    impl->local = impl->socket.local_endpoint(ec);
  if (ec)
    return err("cannot bind UDP socket: " + ec.message());
  // A refused buffer size does not fail the bind: `ec` is not looked at again.
  impl->socket.set_option(asio::socket_base::send_buffer_size(4 << 20), ec);
  asio::post(impl->strand, [impl] { impl->receive_next(); });
  return std::unique_ptr<Server>(new Server(impl));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  impl_->stop();
}

udp::endpoint Server::local_endpoint() const {
  return impl_->local;
}

asio::awaitable<std::optional<Connection>> Server::accept() {
  // The local copy keeps the channel alive if the Server is destroyed while this waits.
  auto impl = impl_;
  co_return co_await impl->accepted_rx.recv();
}

std::size_t Server::failed_handshakes() const {
  return impl_->failed;
}

}  // namespace morvalen::quic
