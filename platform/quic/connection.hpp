#pragma once
// Connection and Stream: cheap shared handles to one QUIC connection (ngtcp2 + GnuTLS) and to
// one of its streams. Every operation is safe from any task. The connection lives while a
// handle to it or to one of its streams lives; when the last one goes it is closed with
// application code 0 and no reason.
//
//   auto conn = co_await quic::connect(executor, remote, config);   // client.hpp
//   auto s = co_await conn->open_bidi();
//   co_await s->write_all(bytes);
//   while (auto n = co_await s->read_some(buf); n && *n > 0) use(buf, *n);

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/quic/latch.hpp"
#include "platform/rt/channel.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::quic {

namespace detail {
class Engine;
struct Owner;
struct StreamRef;
}  // namespace detail

class Stream;
class StreamSource;

using Datagram = std::vector<std::uint8_t>;

// The congestion controller's own figures for one connection, for measuring.
struct ConnectionStats {
  std::uint64_t cwnd = 0;             // congestion window, bytes
  std::uint64_t bytes_in_flight = 0;  // sent and neither acknowledged nor lost
  std::chrono::nanoseconds smoothed_rtt{0};
  std::chrono::nanoseconds min_rtt{0};
  std::chrono::nanoseconds latest_rtt{0};
  std::uint64_t delivery_rate = 0;   // bytes a second, as the controller measures it
  std::size_t queued_datagrams = 0;  // queued by send_datagram, not yet in a packet
};

class Connection {
 public:
  explicit Connection(std::shared_ptr<detail::Owner> owner);

  // Set once the handshake has completed or the connection has ended, whichever is first.
  Latch& handshake_finished() const;
  // Success once the handshake is done; the close reason when the connection ended first.
  asio::awaitable<Result<void>> established() const;
  bool is_established() const;

  // Set when the connection has ended (closed by either side, idle time-out, failure).
  Latch& closed_latch() const;
  asio::awaitable<void> wait_closed() const;
  // Why the connection ended; empty while it is open.
  std::optional<std::string> close_reason() const;

  // Waits for stream credit from the peer; fails once the connection has ended.
  asio::awaitable<Result<Stream>> open_bidi() const;
  asio::awaitable<Result<Stream>> open_uni() const;

  // Streams the peer opened, in order (one consumer each); see StreamSource.
  StreamSource incoming_uni() const;
  StreamSource incoming_bidi() const;
  // Datagrams from the peer, each whole; the end once the connection has ended. One consumer.
  // When the consumer falls behind by the buffer's size, newer datagrams are dropped.
  rt::Receiver<Datagram>& datagrams() const;
  std::size_t datagrams_dropped() const;
  // How long the peer may hold an acknowledgement back, from its transport parameters.
  std::chrono::microseconds peer_max_ack_delay() const;
  ConnectionStats stats() const;

  // Queues one datagram; fails when it can never fit, when the congestion window has kept a
  // full queue from leaving, or when the connection has ended.
  Result<void> send_datagram(std::span<const std::uint8_t> bytes) const;
  // Queues datagrams in order under one lock, up to the first that does not fit the queue;
  // says how many were queued (0 when the queue is full). Fails as send_datagram does when the
  // first cannot be queued for any other reason.
  Result<std::size_t> send_datagrams(std::span<const Datagram> batch) const;

  // Closes with an application error code and reason; later calls do nothing.
  void close(std::uint64_t code, std::string_view reason) const;

  asio::ip::udp::endpoint remote_endpoint() const;

 private:
  std::shared_ptr<detail::Owner> owner_;
};

// The streams of one kind that the peer opened. A wait source for rt::wait_any: ready when a
// stream is waiting or the connection has ended.
class StreamSource {
 public:
  StreamSource(std::shared_ptr<detail::Owner> owner, bool bidi);

  // The next stream; empty once the connection has ended and none is left.
  asio::awaitable<std::optional<Stream>> accept();
  // Never waits: a stream, or RecvError::Empty / RecvError::Closed.
  Result<Stream, rt::RecvError> try_accept();

  bool poll_ready() const;
  void arm(const std::shared_ptr<rt::detail::Waker>& w);
  void disarm(const std::shared_ptr<rt::detail::Waker>& w);

 private:
  std::shared_ptr<detail::Owner> owner_;
  bool bidi_;
};

// Dropping the last handle of a stream gives it up: data still arriving is discarded (the peer
// is asked to stop sending) and an unfinished sending side is reset.
class Stream {
 public:
  explicit Stream(std::shared_ptr<detail::StreamRef> ref);

  std::int64_t id() const;

  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // Some bytes (at least one), or 0 at the end of the peer's data; an error when the stream
  // was reset, the connection ended or the deadline passed ("timed out").
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer,
                                                 Deadline deadline = {}) const;
  // Exactly buffer.size() bytes; "stream ended early" when the peer's data ends before.
  asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t> buffer,
                                           Deadline deadline = {}) const;

  // Queues every byte, waiting while too much is still unacknowledged.
  asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) const;
  asio::awaitable<Result<void>> write_all(std::string_view text) const;
  // Ends our sending direction normally after what was queued.
  Result<void> finish() const;

 private:
  std::shared_ptr<detail::StreamRef> ref_;
};

}  // namespace morvalen::quic
