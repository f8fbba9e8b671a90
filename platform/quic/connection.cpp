/*
 * Turns the engine's non-blocking calls into awaitable operations on shared handles. Connection
 * and StreamSource hold the Owner, and a Stream reaches it through its StreamRef, so the engine
 * stays reachable while one of them exists. Waiting operations follow one pattern: make a waker,
 * try the engine call, and if it reports that it would block, await a wake-up and try again. The
 * getters, close and the datagram calls go straight to the engine.
 */
#include "platform/quic/connection.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/quic/detail/engine.hpp"

namespace morvalen::quic {

using detail::WakerPtr;

Connection::Connection(std::shared_ptr<detail::Owner> owner) : owner_(std::move(owner)) {}

Latch& Connection::handshake_finished() const {
  return owner_->engine->handshake_latch;
}

asio::awaitable<Result<void>> Connection::established() const {
  co_await owner_->engine->handshake_latch.wait();
  // A peer may close at once after the handshake, before this task runs again: the connection
  // was made all the same, and what the peer sent before closing is still there to read.
  if (owner_->engine->established())
    co_return Result<void>();
  auto reason = owner_->engine->close_reason();
  co_return err(reason ? *reason : std::string("connection closed"));
}

bool Connection::is_established() const {
  return owner_->engine->established();
}

Latch& Connection::closed_latch() const {
  return owner_->engine->closed_latch;
}

asio::awaitable<void> Connection::wait_closed() const {
  co_await owner_->engine->closed_latch.wait();
}

std::optional<std::string> Connection::close_reason() const {
  return owner_->engine->close_reason();
}

namespace {

// Takes the owner by value, so the coroutine keeps the engine alive even if the Connection handle
// goes away while it waits.
asio::awaitable<Result<Stream>> open_stream(std::shared_ptr<detail::Owner> owner, bool bidi) {
  for (;;) {
    auto w = std::make_shared<rt::detail::Waker>();
    bool blocked = false;
    auto r = owner->engine->try_open(bidi, w, blocked);
    if (r) {
      auto ref = std::make_shared<detail::StreamRef>(owner, std::move(*r));
      co_return Stream(std::move(ref));
    }
    // An error without the blocked flag is final, such as a closed connection. With the flag set
    // the error is dropped and the attempt repeated.
    if (!blocked)
      co_return err(std::move(r).error());
    if (!owner->engine->established()) {
      co_await owner->engine->handshake_latch.wait();
      continue;
    }
    co_await w->wait();
  }
}

}  // namespace

asio::awaitable<Result<Stream>> Connection::open_bidi() const {
  return open_stream(owner_, true);
}

asio::awaitable<Result<Stream>> Connection::open_uni() const {
  return open_stream(owner_, false);
}

StreamSource Connection::incoming_uni() const {
  return StreamSource(owner_, false);
}

StreamSource Connection::incoming_bidi() const {
  return StreamSource(owner_, true);
}

rt::Receiver<Datagram>& Connection::datagrams() const {
  return owner_->engine->datagrams;
}

std::chrono::microseconds Connection::peer_max_ack_delay() const {
  return owner_->engine->peer_max_ack_delay();
}

ConnectionStats Connection::stats() const {
  return owner_->engine->stats();
}

std::size_t Connection::datagrams_dropped() const {
  return owner_->engine->datagrams_dropped();
}

Result<void> Connection::send_datagram(std::span<const std::uint8_t> bytes) const {
  return owner_->engine->send_datagram(bytes);
}

Result<std::size_t> Connection::send_datagrams(std::span<const Datagram> batch) const {
  return owner_->engine->send_datagrams(batch);
}

void Connection::close(std::uint64_t code, std::string_view reason) const {
  owner_->engine->close(code, reason);
}

asio::ip::udp::endpoint Connection::remote_endpoint() const {
  return owner_->engine->remote();
}

// ---- StreamSource ----------------------------------------------------------------------------

StreamSource::StreamSource(std::shared_ptr<detail::Owner> owner, bool bidi)
    : owner_(std::move(owner)), bidi_(bidi) {}

namespace {
rt::Receiver<std::shared_ptr<detail::StreamState>>& incoming(detail::Owner& o, bool bidi) {
  return bidi ? o.engine->incoming_bidi : o.engine->incoming_uni;
}
}  // namespace

asio::awaitable<std::optional<Stream>> StreamSource::accept() {
  auto s = co_await incoming(*owner_, bidi_).recv();
  if (!s)
    co_return std::nullopt;
  co_return Stream(std::make_shared<detail::StreamRef>(owner_, std::move(*s)));
}

Result<Stream, rt::RecvError> StreamSource::try_accept() {
  auto s = incoming(*owner_, bidi_).try_recv();
  if (!s)
    return err(s.error());
  return Stream(std::make_shared<detail::StreamRef>(owner_, std::move(*s)));
}

bool StreamSource::poll_ready() const {
  return incoming(*owner_, bidi_).poll_ready();
}
void StreamSource::arm(const std::shared_ptr<rt::detail::Waker>& w) {
  incoming(*owner_, bidi_).arm(w);
}
void StreamSource::disarm(const std::shared_ptr<rt::detail::Waker>& w) {
  incoming(*owner_, bidi_).disarm(w);
}

// ---- Stream ----------------------------------------------------------------------------------

Stream::Stream(std::shared_ptr<detail::StreamRef> ref) : ref_(std::move(ref)) {}

std::int64_t Stream::id() const {
  return ref_->state->id;
}

asio::awaitable<Result<std::size_t>> Stream::read_some(std::span<std::uint8_t> buffer,
                                                       Deadline deadline) const {
  // An empty buffer gives 0 at once, which a caller cannot tell from the end of the data.
  if (buffer.empty())
    co_return std::size_t{0};
  // The coroutine holds its own reference, so the stream state outlives a Stream handle dropped
  // during a wait.
  auto ref = ref_;
  std::optional<asio::steady_timer> timer;
  for (;;) {
    // Tested on each pass before the read, so a deadline already past fails even when data is
    // waiting.
    if (deadline && std::chrono::steady_clock::now() >= *deadline)
      co_return err("timed out");
    auto w = std::make_shared<rt::detail::Waker>();
    bool wait = false;
    auto r = ref->owner->engine->try_read(*ref->state, buffer, w, wait);
    if (!wait)
      co_return r;
    if (deadline) {
      if (!timer)
        timer.emplace(co_await asio::this_coro::executor);
      timer->expires_at(*deadline);
      // The timer notifies the same waker as arriving data would, and the next pass finds out
      // which it was. Setting the expiry again cancels the wait of the round before, whose handler
      // notifies just its own old waker.
      timer->async_wait([w](boost::system::error_code) { w->notify(); });
    }
    co_await w->wait();
  }
}

asio::awaitable<Result<void>> Stream::read_exact(std::span<std::uint8_t> buffer,
                                                 Deadline deadline) const {
  std::size_t got = 0;
  while (got < buffer.size()) {
    // The deadline is a point in time, so it bounds the whole read and not each piece.
    auto r = co_await read_some(buffer.subspan(got), deadline);
    if (!r)
      co_return err(std::move(r).error());
    // The rest of the buffer is not empty here, so 0 means the end of the data: reads of 4 and
    // then 0 into 10 bytes end with this error.
    if (*r == 0)
      co_return err("stream ended early");
    got += *r;
  }
  co_return Result<void>();
}

asio::awaitable<Result<void>> Stream::write_all(std::span<const std::uint8_t> bytes) const {
  auto ref = ref_;
  // Large writes go in pieces so that one writer never holds more than the unacked bound.
  constexpr std::size_t kPiece = 64 * 1024;
  std::size_t done = 0;
  // The body runs once even for an empty write, which then still reports a closed connection or
  // stream. 150000 bytes go as 65536, 65536 and 18928.
  do {
    std::size_t n = std::min(kPiece, bytes.size() - done);
    for (;;) {
      auto w = std::make_shared<rt::detail::Waker>();
      bool wait = false;
      // The engine takes the whole piece or none of it, so the inner loop offers the same piece
      // until it is accepted.
      auto r = ref->owner->engine->try_write(*ref->state, bytes.subspan(done, n), w, wait);
      if (!r)
        co_return r;
      if (!wait)
        break;
      co_await w->wait();
    }
    done += n;
  } while (done < bytes.size());
  co_return Result<void>();
}

// Returns the other overload's coroutine; the characters behind the view have to live until that
// has finished.
asio::awaitable<Result<void>> Stream::write_all(std::string_view text) const {
  return write_all(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size()));
}

Result<void> Stream::finish() const {
  return ref_->owner->engine->finish(*ref_->state);
}

}  // namespace morvalen::quic
