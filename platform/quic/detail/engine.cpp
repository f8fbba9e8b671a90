/*
 * Drives one QUIC connection with ngtcp2 and GnuTLS, either as a client that owns its UDP socket
 * or as a server that gets packets through input() and sends through a callback. Packets enter at
 * feed_locked; ngtcp2 then calls the static callbacks, which fill stream states and queues and
 * notify wakers, and flush_locked writes what may leave. The mutex m_ guards the connection and
 * the streams, and methods ending in _locked expect it to be held. Socket reads and the timer run
 * on the strand, so other threads post a job to re-arm the timer. fail_locked makes the connection
 * closed.
 */
#include "platform/quic/detail/engine.hpp"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "platform/quic/detail/tls.hpp"

namespace morvalen::quic::detail {

namespace {

constexpr std::size_t kMaxUnacked = 1 << 20;  // per stream, before a writer waits
// Bounds both directions: received datagrams not yet read, and outgoing ones not yet in a packet.
constexpr std::size_t kDatagramBuffer = 8192;
constexpr std::size_t kIncomingStreams = 1024;
constexpr std::size_t kPacketSize = 1452;
// Limits how long one wake-up of the socket holds the lock and puts off the answering flush.
constexpr std::size_t kReadsPerWakeup = 64;
constexpr std::uint64_t kStreamWindow = 256 * 1024;
constexpr std::uint64_t kConnWindow = 4 * 1024 * 1024;
constexpr std::uint64_t kMaxStreams = 128;
// How long the client may hold an acknowledgement back. The sender's window only opens on our
// acknowledgements, and a lone packet (the last of a burst, or one of a thin flow) would wait
// the 25 ms default for one: the sender sits on its queue meanwhile.
constexpr std::chrono::milliseconds kClientMaxAckDelay{1};
// The client acknowledges at once what it has read, in the one flush after each read of the
// socket, which covers every packet read together. Held back, an acknowledgement waits on a
// timer of its own (ngtcp2 holds it for an eighth of the round trip, microseconds on a near
// network): setting that timer and waking for it cost more than the acknowledgement.
constexpr std::size_t kClientAckThreshold = 1;

// Uses the clock of timer_, so arm_timer can turn an expiry from ngtcp2 straight back into a time
// point.
ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// ngtcp2 counts in nanoseconds: 30000 ms becomes 30,000,000,000. A negative duration would wrap to
// a huge value.
std::uint64_t to_ns(std::chrono::milliseconds d) {
  return static_cast<std::uint64_t>(d.count()) * NGTCP2_MILLISECONDS;
}

void random_bytes(std::uint8_t* out, std::size_t n) {
  (void)gnutls_rnd(GNUTLS_RND_RANDOM, out, n);
}

// The length has to fit the fixed array in ngtcp2_cid (NGTCP2_MAX_CIDLEN); the callers here ask
// for 16 and 18.
ngtcp2_cid random_cid(std::size_t len) {
  ngtcp2_cid cid{};
  cid.datalen = len;
  random_bytes(cid.data, len);
  return cid;
}

std::string text_of(const std::uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Borrows the endpoint's storage without copying it, so the endpoint has to outlive the use of the
// address.
void set_addr(ngtcp2_addr& a, const udp::endpoint& ep) {
  a.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(ep.data()));
  a.addrlen = static_cast<ngtcp2_socklen>(ep.size());
}

Engine* self_of(void* user) {
  return static_cast<Engine*>(user);
}

// Clearing the pointer makes a registration good for one wake-up; a task that still has to wait
// registers a new waker on its next try.
void notify(WakerPtr& w) {
  if (w) {
    w->notify();
    w.reset();
  }
}

}  // namespace

Engine::Engine(asio::any_io_executor executor, udp::endpoint local, udp::endpoint remote)
    : strand_(asio::make_strand(executor)), timer_(strand_), local_(local), remote_(remote) {
  // The TLS session is made before conn_ exists, so it gets this reference and looks the
  // connection up through get_conn when it needs it. It holds the engine's address, so the engine
  // must not move.
  ref_.get_conn = &Engine::get_conn;
  ref_.user_data = this;
  rt::Bounded<std::shared_ptr<StreamState>> uni(kIncomingStreams), bidi(kIncomingStreams);
  rt::Bounded<Datagram> dg(kDatagramBuffer);
  // The engine keeps the sending ends and callers read from the public receivers; fail_locked ends
  // those receivers by dropping the senders.
  uni_tx_ = std::move(uni.tx);
  incoming_uni = std::move(uni.rx);
  bidi_tx_ = std::move(bidi.tx);
  incoming_bidi = std::move(bidi.rx);
  datagram_tx_ = std::move(dg.tx);
  datagrams = std::move(dg.rx);
}

// Each part may be absent when setup failed halfway. own_cred_ is set for a client; a server's
// credentials are passed in and are not freed here. The session goes before the credentials it
// uses.
Engine::~Engine() {
  if (conn_)
    ngtcp2_conn_del(conn_);
  if (session_)
    gnutls_deinit(session_);
  if (own_cred_)
    gnutls_certificate_free_credentials(own_cred_);
}

ngtcp2_conn* Engine::get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<Engine*>(ref->user_data)->conn_;
}

// The encryption and TLS work goes to ngtcp2's ready-made GnuTLS helpers. The two sides differ in
// how the handshake starts: the server reacts to the client's first packet, while the client
// produces that packet and has to handle a Retry.
void Engine::fill_callbacks(ngtcp2_callbacks& cb, bool server) {
  cb = {};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = &Engine::on_rand;
  cb.get_new_connection_id = &Engine::on_new_cid;
  cb.handshake_completed = &Engine::on_handshake_completed;
  cb.recv_stream_data = &Engine::on_recv_stream_data;
  cb.acked_stream_data_offset = &Engine::on_acked;
  cb.stream_open = &Engine::on_stream_open;
  cb.stream_close = &Engine::on_stream_close;
  cb.stream_reset = &Engine::on_stream_reset;
  cb.stream_stop_sending = &Engine::on_stop_sending;
  cb.recv_datagram = &Engine::on_recv_datagram;
  // One handler serves both kinds of stream, because open_waiters_ does not tell them apart.
  cb.extend_max_local_streams_bidi = &Engine::on_extend_streams;
  cb.extend_max_local_streams_uni = &Engine::on_extend_streams;
  cb.extend_max_stream_data = &Engine::on_extend_stream_data;
}

void Engine::fill_params(ngtcp2_transport_params& params, std::chrono::milliseconds idle) const {
  ngtcp2_transport_params_default(&params);
  // Local and remote are meant from this side: streams it opened itself and streams the peer
  // opened.
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_stream_data_uni = kStreamWindow;
  params.initial_max_data = kConnWindow;
  params.initial_max_streams_bidi = kMaxStreams;
  params.initial_max_streams_uni = kMaxStreams;
  params.max_idle_timeout = to_ns(idle);
  // A value above 0 tells the peer that it may send DATAGRAM frames; the default of 0 refuses
  // them.
  params.max_datagram_frame_size = 65535;
}

Result<std::shared_ptr<Engine>> Engine::make_client(asio::any_io_executor executor,
                                                    udp::socket socket, udp::endpoint remote,
                                                    const ClientConfig& config) {
  boost::system::error_code ec;
  // Holds the port that the bind picked; it becomes the local half of the path given to ngtcp2.
  udp::endpoint local = socket.local_endpoint(ec);
  if (ec)
    return err("UDP socket: " + ec.message());
  std::shared_ptr<Engine> e(new Engine(executor, local, remote));
  e->socket_.emplace(std::move(socket));
  // receive_next drains the socket with plain receive_from calls and stops at the first error. In
  // blocking mode the last of them would hang while holding the lock.
  e->socket_->non_blocking(true, ec);
  // A deep receive buffer rides out bursts of datagrams while the reader is busy.
  e->socket_->set_option(asio::socket_base::receive_buffer_size(4 << 20), ec);
  if (auto r = e->init_client(config); !r)
    return err(std::move(r).error());
  return e;
}

Result<void> Engine::init_client(const ClientConfig& config) {
  // Kept for on_handshake_completed, which compares it with the protocol that TLS selected.
  alpn_ = config.alpn;
  server_name_ = config.server_name;
  auto tls = make_client_session(config, server_name_, &ref_);
  if (!tls)
    return err(std::move(tls).error());
  // The engine owns both from here on, so the destructor frees them even if a later step fails.
  session_ = tls->session;
  own_cred_ = tls->credentials;

  ngtcp2_callbacks cb;
  fill_callbacks(cb, false);
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  // Has to come from the same clock as the timestamps passed to ngtcp2 later.
  settings.initial_ts = now_ns();
  settings.handshake_timeout = to_ns(config.handshake_timeout);
  // Lets ngtcp2 widen the windows when the reader keeps up: the connection's from 4 MiB to at most
  // 64 MiB, a stream's from 256 KiB to at most 4 MiB.
  settings.max_window = 16 * kConnWindow;
  settings.max_stream_window = 16 * kStreamWindow;
  settings.ack_thresh = kClientAckThreshold;
  ngtcp2_transport_params params;
  fill_params(params, config.idle_timeout);
  params.max_ack_delay = to_ns(kClientMaxAckDelay);

  // A client makes up the destination ID of its first packets; the server answers with an ID of
  // its own, which replaces it.
  ngtcp2_cid dcid = random_cid(18), scid = random_cid(16);
  ngtcp2_path path{};
  set_addr(path.local, local_);
  set_addr(path.remote, remote_);
  // The last argument comes back as the user pointer of the callbacks, where self_of turns it into
  // the engine again.
  int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings,
                                  &params, nullptr, this);
  if (rv != 0)
    return err(std::string("QUIC connection setup failed: ") + ngtcp2_strerror(rv));
  ngtcp2_conn_set_tls_native_handle(conn_, session_);
  return {};
}

Result<std::shared_ptr<Engine>> Engine::make_server(asio::any_io_executor executor,
                                                    const ngtcp2_pkt_hd& hd, udp::endpoint local,
                                                    udp::endpoint remote, SendFn send,
                                                    gnutls_certificate_credentials_t credentials,
                                                    const ServerConfig& config) {
  std::shared_ptr<Engine> e(new Engine(executor, local, remote));
  e->send_ = std::move(send);
  if (auto r = e->init_server(hd, credentials, config); !r)
    return err(std::move(r).error());
  return e;
}

Result<void> Engine::init_server(const ngtcp2_pkt_hd& hd, gnutls_certificate_credentials_t cred,
                                 const ServerConfig& config) {
  alpn_ = config.alpn;
  auto tls = make_server_session(config, cred, &ref_);
  if (!tls)
    return err(std::move(tls).error());
  session_ = *tls;

  ngtcp2_callbacks cb;
  fill_callbacks(cb, true);
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ns();
  settings.max_window = 16 * kConnWindow;
  settings.max_stream_window = 16 * kStreamWindow;
  ngtcp2_transport_params params;
  fill_params(params, config.idle_timeout);
  // The client compares this with the destination ID it first used, so it has to be the one from
  // the packet that opened the connection.
  params.original_dcid = hd.dcid;
  params.stateless_reset_token_present = 1;
  random_bytes(params.stateless_reset_token, sizeof params.stateless_reset_token);

  ngtcp2_cid scid = random_cid(16);
  ngtcp2_path path{};
  set_addr(path.local, local_);
  set_addr(path.remote, remote_);
  // The roles swap here: the client's source ID is where this side sends to, and the new scid is
  // how the client will address this connection.
  int rv = ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path, hd.version, &cb, &settings,
                                  &params, nullptr, this);
  if (rv != 0)
    return err(std::string("QUIC connection setup failed: ") + ngtcp2_strerror(rv));
  ngtcp2_conn_set_tls_native_handle(conn_, session_);
  return {};
}

// Cannot be part of the constructor, because shared_from_this needs a shared_ptr that already owns
// the engine. A server engine has no socket_ and so starts no read loop.
void Engine::start() {
  {
    std::lock_guard lock(m_);
    flush_locked();
  }
  if (socket_) {
    // Larger than an ordinary UDP payload can be, so no packet is cut off.
    rbuf_.resize(65536);
    asio::post(strand_, [self = shared_from_this()] { self->receive_next(); });
  }
  after_change();
}

// ---- input ---------------------------------------------------------------------------------

void Engine::receive_next() {
  // One read is outstanding at a time, because rbuf_ and rfrom_ serve all of them. The handler's
  // shared_ptr keeps the engine alive until the loop ends.
  if (!socket_ || !socket_->is_open())
    return;
  socket_->async_receive_from(
      asio::buffer(rbuf_), rfrom_,
      asio::bind_executor(
          strand_, [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
            if (ec) {
              // arm_timer closed the socket after the connection had ended, so the reason is
              // already recorded.
              if (ec == asio::error::operation_aborted)
                return;
              std::lock_guard lock(self->m_);
              self->fail_locked("UDP receive failed: " + ec.message());
              return;
            }
            {
              std::lock_guard lock(self->m_);
              self->feed_locked(self->rbuf_.data(), n, self->rfrom_);
              // Take what else is waiting before answering, so one flush acknowledges a burst.
              for (std::size_t i = 0; i < kReadsPerWakeup && !self->closed_; ++i) {
                boost::system::error_code e2;
                std::size_t m =
                    self->socket_->receive_from(asio::buffer(self->rbuf_), self->rfrom_, 0, e2);
                if (e2)
                  break;
                self->feed_locked(self->rbuf_.data(), m, self->rfrom_);
              }
              self->flush_locked();
            }
            // This handler is already on the strand, so the timer is set directly. If the
            // connection has ended, arm_timer closes the socket and receive_next then starts no
            // further read.
            self->arm_timer();
            self->receive_next();
          }));
}

void Engine::input(const std::uint8_t* data, std::size_t size, const udp::endpoint& from) {
  {
    std::lock_guard lock(m_);
    feed_locked(data, size, from);
    flush_locked();
  }
  // The caller may be off the strand, where the timer must not be touched, so the re-arm is
  // posted.
  after_change();
}

void Engine::feed_locked(const std::uint8_t* data, std::size_t size, const udp::endpoint& from) {
  if (closed_ || !conn_)
    return;
  if (from != remote_)
    return;  // one path only: packets from elsewhere are not ours
  ngtcp2_path path{};
  set_addr(path.local, local_);
  set_addr(path.remote, from);
  ngtcp2_pkt_info pi{};
  // The on_ callbacks run inside this call, with m_ already held, and so do not lock it
  // themselves.
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data, size, now_ns());
  if (rv == 0)
    return;
  // The peer has closed, and QUIC allows no more packets in answer. What is left to do is turn its
  // close frame into a reason for the local callers.
  if (rv == NGTCP2_ERR_DRAINING) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
    // TLS alerts travel as transport codes counted from NGTCP2_CRYPTO_ERROR: that base plus 42
    // reads as "TLS alert 42".
    std::string text;
    if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION)
      text = "closed by peer: application error " + std::to_string(ccerr.error_code);
    else if (ccerr.error_code >= NGTCP2_CRYPTO_ERROR &&
             ccerr.error_code < NGTCP2_CRYPTO_ERROR + 256)
      text = "closed by peer: TLS alert " + std::to_string(ccerr.error_code - NGTCP2_CRYPTO_ERROR);
    else
      text = "closed by peer: transport error " + std::to_string(ccerr.error_code);
    if (ccerr.reasonlen)
      text += ": " + text_of(ccerr.reason, ccerr.reasonlen);
    fail_locked(std::move(text));
    return;
  }
  // The peer gets just the alert code in the close packet, while the local reason can say what was
  // wrong with the certificate.
  if (rv == NGTCP2_ERR_CRYPTO) {
    std::string text = tls_failure_text_locked();
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_transport_error_tls_alert(
        &ccerr, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
    write_close_locked(ccerr);
    fail_locked(std::move(text));
    return;
  }
  // Both codes end the connection here without a close packet to the peer.
  if (rv == NGTCP2_ERR_DROP_CONN || rv == NGTCP2_ERR_RETRY) {
    fail_locked(std::string("connection dropped: ") + ngtcp2_strerror(rv));
    return;
  }
  fatal_locked(rv);
}

std::string Engine::tls_failure_text_locked() const {
  unsigned status = gnutls_session_get_verify_cert_status(session_);
  if (status != 0) {
    gnutls_datum_t out{};
    std::string text = "TLS certificate verification failed";
    // GnuTLS allocates the text in out, so it is released with gnutls_free. If printing fails, the
    // general sentence stands alone.
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
      text += ": " + std::string(reinterpret_cast<const char*>(out.data), out.size);
      gnutls_free(out.data);
    }
    return text;
  }
  return "TLS handshake failed (alert " + std::to_string(ngtcp2_conn_get_tls_alert(conn_)) + ")";
}

// ---- output --------------------------------------------------------------------------------

void Engine::send_packet(const std::uint8_t* data, std::size_t size) {
  // Callers hold m_, and arm_timer closes the socket under the same lock, so the handle stays
  // valid during the send.
  if (socket_) {
    // A full socket buffer drops the packet; QUIC's loss recovery sends it again.
    (void)::sendto(socket_->native_handle(), data, size, MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(remote_.data()),
                   static_cast<socklen_t>(remote_.size()));
  } else if (send_) {
    send_(data, size, remote_);
  }
}

// Books what ngtcp2 took of a stream; a negative count means that no frame of it was written,
// while 0 is a frame with FIN alone. FIN counts as sent once the last byte is out too: with
// send_end 1000 and 600 bytes taken, sent becomes 600, fin_sent stays false and the stream stays
// pending for the other 400.
void Engine::stream_data_applied(StreamState& s, std::int64_t ndatalen, bool with_fin) {
  if (ndatalen < 0)
    return;
  s.sent += static_cast<std::uint64_t>(ndatalen);
  if (with_fin && s.sent == s.send_end)
    s.fin_sent = true;
  if (s.sent == s.send_end && (!s.fin_queued || s.fin_sent))
    pending_.erase(s.id);
}

// Each pass offers ngtcp2 one datagram or the data of one stream. The MORE flags keep a packet
// open for further frames, and a positive result is a finished packet to send. Queued datagrams go
// before stream data once the handshake is complete. The loop ends when ngtcp2 has nothing it may
// send now.
void Engine::flush_locked() {
  if (closed_ || !conn_)
    return;
  // Stays the same across passes, because a packet left open by a MORE write is continued in this
  // buffer.
  std::array<std::uint8_t, kPacketSize> buf;
  ngtcp2_tstamp ts = now_ns();
  // Streams that cannot go on during this flush. They stay in pending_, so the next flush tries
  // them again.
  std::set<std::int64_t> blocked;
  // The bound keeps a flush from spinning without end while it holds the lock.
  for (int guard = 0; guard < 100000; ++guard) {
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};

    if (!out_datagrams_.empty() && ngtcp2_conn_get_handshake_completed(conn_)) {
      const Datagram& d = out_datagrams_.front();
      ngtcp2_vec v{const_cast<std::uint8_t*>(d.data()), d.size()};
      int accepted = 0;
      ngtcp2_ssize n =
          ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, buf.data(), buf.size(), &accepted,
                                      NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &v, 1, ts);
      // The datagram is in the packet, which still has room; the next pass continues it.
      if (n == NGTCP2_ERR_WRITE_MORE) {
        out_datagrams_.pop_front();
        continue;
      }
      if (n < 0) {
        if (n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) {
          out_datagrams_.pop_front();  // too large for the peer, or not allowed by it
          continue;
        }
        fatal_locked(static_cast<int>(n));
        return;
      }
      // A packet can be finished without this datagram when earlier frames left too little room.
      // It then stays in front for the next packet.
      if (accepted)
        out_datagrams_.pop_front();
      // Nothing may be sent now, as when the congestion window is full. The flush after the next
      // input or timer tries again.
      if (n == 0)
        return;
      send_packet(buf.data(), static_cast<std::size_t>(n));
      continue;
    }

    StreamState* s = nullptr;
    for (std::int64_t id : pending_) {
      if (blocked.contains(id))
        continue;
      auto it = streams_.find(id);
      if (it != streams_.end()) {
        s = it->second.get();
        break;
      }
    }
    std::array<ngtcp2_vec, 16> vecs;
    std::size_t nvec = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    // With no stream to serve, the write still goes ahead with ID -1, so that ngtcp2 can send
    // handshake data, acknowledgements and credit updates, and finish a packet that was left open.
    std::int64_t sid = -1;
    if (s) {
      sid = s->id;
      flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      // Walks the chunks by stream offset and skips what was already sent. With sbase 1000, chunks
      // of 500 and 300 and sent at 1200, the first gives its last 300 bytes and the second all
      // 300. What does not fit in 16 entries waits for a later pass.
      std::uint64_t off = s->sbase;
      for (auto& c : s->schunks) {
        std::uint64_t end = off + c.size();
        if (end > s->sent && nvec < vecs.size()) {
          std::size_t skip = s->sent > off ? static_cast<std::size_t>(s->sent - off) : 0;
          vecs[nvec++] = ngtcp2_vec{c.data() + skip, c.size() - skip};
        }
        off = end;
      }
      // A full list may have left chunks out, and FIN would then mark the wrong end. Exactly 16
      // chunks therefore also put FIN off to a later pass.
      if (s->fin_queued && !s->fin_sent && nvec < vecs.size())
        flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    bool with_fin = (flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0;
    // Datagrams fill whole packets only once the stream data of this round is out.
    ngtcp2_ssize ndatalen = -1;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf.data(), buf.size(),
                                               &ndatalen, flags, sid, vecs.data(), nvec, ts);
    if (n < 0) {
      // Comes back only for a write with the MORE flag, so s is set here.
      if (n == NGTCP2_ERR_WRITE_MORE) {
        stream_data_applied(*s, ndatalen, with_fin);
        continue;
      }
      // The peer has given this stream no more credit; others may still have some.
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        blocked.insert(sid);
        continue;
      }
      // The sending side is gone, so nothing more can leave. The state itself stays until
      // on_stream_close removes it.
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        pending_.erase(sid);
        continue;
      }
      fatal_locked(static_cast<int>(n));
      return;
    }
    // The finished packet may hold nothing of this stream; ndatalen is then still -1 and nothing
    // is booked.
    if (s)
      stream_data_applied(*s, ndatalen, with_fin);
    if (n == 0) {
      if (s && ndatalen < 0) {
        blocked.insert(sid);  // nothing of it fits now; try the others
        continue;
      }
      return;
    }
    send_packet(buf.data(), static_cast<std::size_t>(n));
  }
}

void Engine::write_close_locked(const ngtcp2_connection_close_error& ccerr) {
  // Once closing has begun, or the peer has closed, no further close packet is written.
  if (!conn_ || ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_))
    return;
  std::array<std::uint8_t, kPacketSize> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf.data(), buf.size(),
                                                      &ccerr, now_ns());
  if (n > 0)
    send_packet(buf.data(), static_cast<std::size_t>(n));
}

// Handles the ngtcp2 errors that have no case of their own: the peer gets the matching transport
// error code, local callers get ngtcp2's text.
void Engine::fatal_locked(int liberr) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
  write_close_locked(ccerr);
  fail_locked(std::string("QUIC error: ") + ngtcp2_strerror(liberr));
}

// ---- timer ---------------------------------------------------------------------------------

void Engine::after_change() {
  // One re-arm on its way serves every change before it runs: a sender queueing datagrams
  // one by one does not post a job per datagram.
  if (rearm_posted_.exchange(true))
    return;
  asio::post(strand_, [self = shared_from_this()] {
    // Cleared before the timer is looked at, so a change made from now on posts a job of its own.
    // Cleared afterwards, such a change could go unnoticed.
    self->rearm_posted_ = false;
    self->arm_timer();
  });
}

// Has to run on the strand, because timer_ and armed_expiry_ are not guarded by m_. It takes m_
// itself, so it must not be called with the lock held.
void Engine::arm_timer() {
  std::uint64_t expiry;
  {
    std::lock_guard lock(m_);
    if (closed_) {
      // Cancelling the timer and closing the socket makes their pending handlers finish, and with
      // them go the references that keep the engine alive.
      timer_.cancel();
      if (socket_) {
        boost::system::error_code ec;
        socket_->close(ec);
      }
      return;
    }
    expiry = ngtcp2_conn_get_expiry(conn_);
  }
  // A timer already set to fire no later than needed stays: moving it for every packet (each
  // one moves the acknowledgement deadline) would cancel and post a wait per packet. Firing
  // early costs one look at the connection's timers and a re-arm to the deadline of then.
  if (armed_expiry_ <= expiry)
    return;
  // Reached when the connection needs the timer sooner, say at 30 ms when it is set for 80. Moving
  // the expiry cancels the earlier wait, whose handler sees an error and does nothing.
  armed_expiry_ = expiry;
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec)
      self->on_timer();
  });
}

void Engine::on_timer() {
  // No wait is outstanding now. With the old value left in place, arm_timer would take it for a
  // running timer and not set a new one.
  armed_expiry_ = UINT64_MAX;
  {
    std::lock_guard lock(m_);
    if (closed_)
      return;
    int rv = ngtcp2_conn_handle_expiry(conn_, now_ns());
    // The two time-outs end the connection silently; other errors go through fatal_locked, which
    // tries to tell the peer.
    if (rv == NGTCP2_ERR_IDLE_CLOSE)
      fail_locked("connection timed out (idle)");
    else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT)
      fail_locked("handshake timed out");
    else if (rv != 0)
      fatal_locked(rv);
    else
      flush_locked();
  }
  arm_timer();
}

// ---- state ---------------------------------------------------------------------------------

void Engine::wake_all_locked() {
  // Woken tasks repeat their engine call and get what is left to read or the reason for the end.
  for (auto& [id, s] : streams_) {
    notify(s->reader);
    notify(s->writer);
  }
  for (auto& w : open_waiters_)
    w->notify();
  open_waiters_.clear();
}

void Engine::fail_locked(std::string reason) {
  // The first reason stands; later failures change nothing.
  if (closed_)
    return;
  // Set before the wake-ups, so that a woken task already finds the reason.
  closed_ = std::move(reason);
  wake_all_locked();
  // Without the sending ends, the receivers for streams and datagrams come to their end.
  uni_tx_.reset();
  bidi_tx_.reset();
  datagram_tx_.reset();
  // Set here too, or a task waiting for a handshake that failed would wait for ever.
  handshake_latch.set();
  closed_latch.set();
  // The caller holds m_, which arm_timer takes, and may be off the strand, so the clean-up is
  // posted.
  asio::post(strand_, [self = shared_from_this()] { self->arm_timer(); });
}

bool Engine::established() const {
  std::lock_guard lock(m_);
  // Stays true after the connection has ended; closed_ tells whether it is still open.
  return established_;
}

std::optional<std::string> Engine::close_reason() const {
  std::lock_guard lock(m_);
  return closed_;
}

std::chrono::microseconds Engine::peer_max_ack_delay() const {
  std::lock_guard lock(m_);
  const ngtcp2_transport_params* p =
      conn_ ? ngtcp2_conn_get_remote_transport_params(conn_) : nullptr;
  if (!p)
    return std::chrono::microseconds(0);
  // ngtcp2 keeps the value in nanoseconds: 25,000,000 comes out as 25000 microseconds. Before the
  // peer's parameters are known the result is 0.
  return std::chrono::microseconds(p->max_ack_delay / NGTCP2_MICROSECONDS);
}

ConnectionStats Engine::stats() const {
  std::lock_guard lock(m_);
  ConnectionStats out;
  out.queued_datagrams = out_datagrams_.size();
  if (!conn_)
    return out;
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn_, &cs);
  out.cwnd = cs.cwnd;
  out.bytes_in_flight = cs.bytes_in_flight;
  out.smoothed_rtt = std::chrono::nanoseconds(cs.smoothed_rtt);
  // ngtcp2 holds UINT64_MAX here until it has a first sample, which is reported as 0.
  out.min_rtt = std::chrono::nanoseconds(cs.min_rtt == UINT64_MAX ? 0 : cs.min_rtt);
  out.latest_rtt = std::chrono::nanoseconds(cs.latest_rtt);
  out.delivery_rate = cs.delivery_rate_sec;
  return out;
}

std::size_t Engine::datagrams_dropped() const {
  std::lock_guard lock(m_);
  return datagrams_dropped_;
}

void Engine::close(std::uint64_t code, std::string_view reason) {
  {
    std::lock_guard lock(m_);
    if (closed_ || !conn_)
      return;
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_application_error(
        &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    write_close_locked(ccerr);
    std::string text = "closed locally: application error " + std::to_string(code);
    if (!reason.empty())
      text += ": " + std::string(reason);
    // Also posts the job that stops the timer and closes the socket, so no after_change is needed
    // here.
    fail_locked(std::move(text));
  }
}

// ---- streams -------------------------------------------------------------------------------

Result<std::shared_ptr<StreamState>> Engine::try_open(bool bidi, WakerPtr waiter, bool& blocked) {
  std::lock_guard lock(m_);
  blocked = false;
  if (closed_)
    return err(*closed_);
  if (!established_) {
    blocked = true;
    return err("handshake not complete");
  }
  std::int64_t id = -1;
  int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr)
                : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
  // Out of stream credit: the waiter is kept until on_extend_streams or the end of the connection
  // notifies it.
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) {
    blocked = true;
    open_waiters_.push_back(std::move(waiter));
    return err("no stream credit");
  }
  if (rv != 0)
    return err(std::string("cannot open stream: ") + ngtcp2_strerror(rv));
  auto s = std::make_shared<StreamState>();
  s->id = id;
  s->bidi = bidi;
  if (!bidi)
    s->fin = true;  // nothing comes back on our own unidirectional stream
  // Still under the lock that opened the stream, so no callback can meet the ID before its state
  // is stored.
  streams_[id] = s;
  return s;
}

Result<std::size_t> Engine::try_read(StreamState& s, std::span<std::uint8_t> out, const WakerPtr& w,
                                     bool& wait) {
  wait = false;
  std::size_t n = 0;
  {
    std::lock_guard lock(m_);
    // Buffered data comes before the end, a reset or a closed connection, so bytes that arrived
    // before a close can still be read.
    while (n < out.size() && !s.rchunks.empty()) {
      auto& c = s.rchunks.front();
      // rhead counts what was already taken from the front chunk. With a chunk of 1000, rhead 400
      // and room for 300, 300 are copied, rhead becomes 700 and the chunk stays.
      std::size_t take = std::min(out.size() - n, c.size() - s.rhead);
      std::memcpy(out.data() + n, c.data() + s.rhead, take);
      n += take;
      s.rhead += take;
      if (s.rhead == c.size()) {
        s.rchunks.pop_front();
        s.rhead = 0;
      }
    }
    if (n > 0) {
      // Flow control: what the reader has taken may be sent again.
      if (!closed_ && !s.closed) {
        ngtcp2_conn_extend_max_stream_offset(conn_, s.id, n);
      }
      // The connection's window is shared by all streams, so its credit goes back even when this
      // stream has closed. Otherwise each such read would shrink the window for the others. The
      // flush sends the new credit out.
      if (!closed_) {
        ngtcp2_conn_extend_max_offset(conn_, n);
        flush_locked();
      }
    } else if (s.fin) {
      return std::size_t{0};
    } else if (s.read_error) {
      return err(*s.read_error);
    } else if (closed_) {
      return err(*closed_);
    } else {
      // The waker is stored under the same lock as the checks above, so data cannot arrive unseen
      // between them.
      wait = true;
      s.reader = w;
      return std::size_t{0};
    }
  }
  after_change();
  return n;
}

Result<void> Engine::try_write(StreamState& s, std::span<const std::uint8_t> bytes,
                               const WakerPtr& w, bool& wait) {
  wait = false;
  {
    std::lock_guard lock(m_);
    if (closed_)
      return err(*closed_);
    if (s.write_error)
      return err(*s.write_error);
    if (s.fin_queued)
      return err("stream already finished");
    if (s.closed)
      return err("stream closed");
    // Tested before the new bytes are added, so the bound can be passed by one write: with
    // 1,048,575 bytes held, a piece of 65,536 is still taken and makes 1,114,111.
    if (s.send_end - s.sbase >= kMaxUnacked) {
      wait = true;
      s.writer = w;
      return {};
    }
    if (!bytes.empty()) {
      // ngtcp2 does not copy stream data but points at it for sending again after a loss. The
      // chunk has to stay in place unchanged until on_acked removes it.
      s.schunks.emplace_back(bytes.begin(), bytes.end());
      s.send_end += bytes.size();
      pending_.insert(s.id);
    }
    flush_locked();
  }
  after_change();
  return {};
}

Result<void> Engine::finish(StreamState& s) {
  {
    std::lock_guard lock(m_);
    if (closed_)
      return err(*closed_);
    if (s.write_error)
      return err(*s.write_error);
    if (s.closed)
      return err("stream closed");
    // Finishing twice is no error; the second call has nothing to do.
    if (s.fin_queued)
      return {};
    s.fin_queued = true;
    // Needed even when all data is out, since the flush has to send a frame with FIN alone.
    pending_.insert(s.id);
    flush_locked();
  }
  after_change();
  return {};
}

void Engine::release(const std::shared_ptr<StreamState>& s) {
  {
    std::lock_guard lock(m_);
    // From here on on_recv_stream_data throws arriving data away and returns its credit.
    s->released = true;
    s->rchunks.clear();
    if (closed_ || s->closed)
      return;
    if (!s->fin)
      (void)ngtcp2_conn_shutdown_stream_read(conn_, s->id, 0);
    // After finish() the queued rest still goes out although the handle is gone; without it the
    // sending side is reset.
    if (!s->fin_queued && (s->bidi || ngtcp2_conn_is_local_stream(conn_, s->id)))
      (void)ngtcp2_conn_shutdown_stream_write(conn_, s->id, 0);
    flush_locked();
  }
  after_change();
}

Result<void> Engine::queue_datagram_locked(std::span<const std::uint8_t> bytes) {
  if (closed_)
    return err(*closed_);
  if (!established_)
    return err("handshake not complete");
  const ngtcp2_transport_params* p = ngtcp2_conn_get_remote_transport_params(conn_);
  // With a peer limit of 1200, 1184 bytes pass and 1185 fail. A peer that takes no datagrams has
  // the limit 0, so even an empty one is refused.
  if (!p || bytes.size() + 16 > p->max_datagram_frame_size)
    return err("datagram too large for the peer");
  if (out_datagrams_.size() >= kDatagramBuffer)
    return err("datagram queue full");
  out_datagrams_.emplace_back(bytes.begin(), bytes.end());
  return {};
}

void Engine::post_flush() {
  // The packets go out from the strand, once for every datagram queued before that runs: a
  // burst queued in a row leaves packed into full packets, not one packet each.
  if (!flush_posted_.exchange(true))
    asio::post(strand_, [self = shared_from_this()] {
      // Cleared before the flush, so a datagram queued after it gets a job of its own.
      self->flush_posted_ = false;
      {
        std::lock_guard lock(self->m_);
        self->flush_locked();
      }
      self->arm_timer();
    });
}

Result<void> Engine::send_datagram(std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(m_);
    if (auto r = queue_datagram_locked(bytes); !r)
      return r;
  }
  post_flush();
  return {};
}

Result<std::size_t> Engine::send_datagrams(std::span<const Datagram> batch) {
  std::size_t queued = 0;
  {
    std::lock_guard lock(m_);
    for (const Datagram& d : batch) {
      auto r = queue_datagram_locked(d);
      if (!r) {
        // A full queue is recognised by its text, which has to match the one in
        // queue_datagram_locked. With 8190 queued, a batch of 5 gives 2. Another error after the
        // first datagram just ends the batch, and the caller meets it when the next call starts
        // with that datagram.
        if (queued == 0 && r.error() != "datagram queue full")
          return err(std::move(r).error());
        break;
      }
      ++queued;
    }
  }
  if (queued)
    post_flush();
  return queued;
}

// ---- callbacks (under the lock: ngtcp2 calls them from read/write/expiry) -----------------

int Engine::on_handshake_completed(ngtcp2_conn*, void* user) {
  Engine* e = self_of(user);
  if (!e->alpn_.empty()) {
    gnutls_datum_t got{};
    // Failing the callback makes the packet read fail, and feed_locked then closes the connection:
    // a peer that selected no protocol or a different one does not get through. An empty alpn_
    // skips the check.
    if (gnutls_alpn_get_selected_protocol(e->session_, &got) != 0 ||
        std::string_view(reinterpret_cast<const char*>(got.data), got.size) != e->alpn_)
      return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  // Set before the latch and the wake-ups, so the tasks they release find the connection
  // established.
  e->established_ = true;
  e->handshake_latch.set();
  for (auto& w : e->open_waiters_)
    w->notify();
  e->open_waiters_.clear();
  return 0;
}

int Engine::on_recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id,
                                std::uint64_t, const std::uint8_t* data, std::size_t len,
                                void* user, void*) {
  Engine* e = self_of(user);
  auto it = e->streams_.find(id);
  if (it == e->streams_.end() || it->second->released) {
    // Nobody reads it: give the credit straight back.
    ngtcp2_conn_extend_max_stream_offset(conn, id, len);
    ngtcp2_conn_extend_max_offset(conn, len);
    return 0;
  }
  StreamState& s = *it->second;
  // ngtcp2 delivers stream data in order and without gaps, so appending is enough and the offset
  // is not needed. The credit is returned by try_read when the bytes are taken, which holds back a
  // peer faster than the reader.
  if (len)
    s.rchunks.emplace_back(data, data + len);
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN)
    s.fin = true;
  notify(s.reader);
  return 0;
}

int Engine::on_acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len,
                     void* user, void*) {
  Engine* e = self_of(user);
  auto it = e->streams_.find(id);
  if (it == e->streams_.end())
    return 0;
  StreamState& s = *it->second;
  std::uint64_t acked = offset + len;
  // Frees whole chunks only: with sbase 0, chunks of 1000 and 500 and data acknowledged up to
  // 1200, the first goes and sbase becomes 1000. The writer then checks the bound again and may
  // have to wait once more.
  while (!s.schunks.empty() && s.sbase + s.schunks.front().size() <= acked) {
    s.sbase += s.schunks.front().size();
    s.schunks.pop_front();
  }
  notify(s.writer);
  return 0;
}

int Engine::on_stream_open(ngtcp2_conn*, std::int64_t id, void* user) {
  Engine* e = self_of(user);
  auto s = std::make_shared<StreamState>();
  s->id = id;
  s->bidi = ngtcp2_is_bidi_stream(id);
  if (!s->bidi)
    s->fin_queued = s->fin_sent = true;  // we cannot send on the peer's unidirectional stream
  e->streams_[id] = s;
  auto& tx = s->bidi ? e->bidi_tx_ : e->uni_tx_;
  // With the queue full or the connection ended, no one can accept the stream. Marked as released,
  // it has its data discarded and the credit returned.
  if (!tx || !tx->try_send(s))
    s->released = true;
  return 0;
}

int Engine::on_stream_close(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id,
                            std::uint64_t code, void* user, void*) {
  Engine* e = self_of(user);
  auto it = e->streams_.find(id);
  if (it != e->streams_.end()) {
    StreamState& s = *it->second;
    // A Stream handle may hold this state after it has left streams_, so the outcome is recorded
    // in it and chunks not yet read stay readable.
    s.closed = true;
    if (!s.fin && !s.read_error)
      s.read_error = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)
                         ? "stream reset by peer (code " + std::to_string(code) + ")"
                         : std::string("stream closed");
    // A reason left by on_stop_sending is more exact and is kept.
    if (!s.fin_sent && !s.write_error)
      s.write_error = "stream closed";
    notify(s.reader);
    notify(s.writer);
    e->streams_.erase(it);
  }
  e->pending_.erase(id);
  // A stream of the peer's is over, so it may open another of that kind. Without this it would run
  // out after the 128 granted at the start.
  if (!ngtcp2_conn_is_local_stream(conn, id)) {
    if (ngtcp2_is_bidi_stream(id))
      ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    else
      ngtcp2_conn_extend_max_streams_uni(conn, 1);
  }
  return 0;
}

int Engine::on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code,
                            void* user, void*) {
  Engine* e = self_of(user);
  auto it = e->streams_.find(id);
  if (it != e->streams_.end()) {
    StreamState& s = *it->second;
    if (!s.fin)
      s.read_error = "stream reset by peer (code " + std::to_string(code) + ")";
    s.rchunks.clear();
    // An offset into the front chunk, so it goes back to 0 together with the chunks.
    s.rhead = 0;
    notify(s.reader);
  }
  return 0;
}

int Engine::on_stop_sending(ngtcp2_conn*, std::int64_t id, std::uint64_t code, void* user, void*) {
  Engine* e = self_of(user);
  auto it = e->streams_.find(id);
  if (it != e->streams_.end()) {
    // Set before the wake-up, so the writer's next try fails with this text.
    it->second->write_error = "peer stopped reading (code " + std::to_string(code) + ")";
    notify(it->second->writer);
  }
  e->pending_.erase(id);
  return 0;
}

int Engine::on_recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len,
                             void* user) {
  Engine* e = self_of(user);
  // Datagrams may be lost by nature, so a full buffer is counted and not reported to ngtcp2, where
  // a failed callback would end the connection.
  if (!e->datagram_tx_ || !e->datagram_tx_->try_send(Datagram(data, data + len)))
    ++e->datagrams_dropped_;
  return 0;
}

int Engine::on_extend_streams(ngtcp2_conn*, std::uint64_t, void* user) {
  Engine* e = self_of(user);
  // Wakes the waiters for both kinds of stream; those that still find no credit register again
  // through try_open.
  for (auto& w : e->open_waiters_)
    w->notify();
  e->open_waiters_.clear();
  return 0;
}

int Engine::on_extend_stream_data(ngtcp2_conn*, std::int64_t, std::uint64_t, void*, void*) {
  return 0;  // the flush after every input picks the stream up again
}

void Engine::on_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
  random_bytes(dest, len);
}

int Engine::on_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void*) {
  // ngtcp2 announces the ID to the peer together with its reset token, so both have to be filled
  // in before returning.
  cid->datalen = len;
  random_bytes(cid->data, len);
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

}  // namespace morvalen::quic::detail
