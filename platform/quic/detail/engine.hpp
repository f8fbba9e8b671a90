#pragma once
// Engine: one ngtcp2 connection with its GnuTLS session, its streams and its timer. Every
// ngtcp2 call happens under the engine's mutex; the timer and the client's UDP socket live on
// the engine's strand. Packets come in through input() (from the client's own socket or from
// the test server's), and leave through the engine's send function.

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/quic/config.hpp"
#include "platform/quic/connection.hpp"
#include "platform/quic/latch.hpp"
#include "platform/rt/bounded.hpp"
#include "platform/rt/detail/waker.hpp"

namespace morvalen::quic::detail {

using udp = asio::ip::udp;
using WakerPtr = std::shared_ptr<rt::detail::Waker>;

struct StreamState {
  std::int64_t id = 0;
  bool bidi = false;
  // Receiving side: bytes not yet read, in arrival order.
  std::deque<std::vector<std::uint8_t>> rchunks;
  std::size_t rhead = 0;  // bytes already read from rchunks.front()
  bool fin = false;       // the peer's data is complete
  std::optional<std::string> read_error;
  WakerPtr reader;
  // Sending side: bytes from `sbase` on, kept until acknowledged (ngtcp2 keeps pointers).
  std::deque<std::vector<std::uint8_t>> schunks;
  std::uint64_t sbase = 0;     // stream offset of schunks.front()[0]
  std::uint64_t sent = 0;      // stream offset handed to ngtcp2 so far
  std::uint64_t send_end = 0;  // stream offset after the last queued byte
  bool fin_queued = false;
  bool fin_sent = false;
  std::optional<std::string> write_error;
  WakerPtr writer;
  bool released = false;  // every handle is gone
  bool closed = false;    // ngtcp2 has closed it
};

struct StreamEntry {
  std::shared_ptr<StreamState> state;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  using SendFn = std::function<void(const std::uint8_t*, std::size_t, const udp::endpoint&)>;

  // A client engine that owns `socket` and reads it itself.
  static Result<std::shared_ptr<Engine>> make_client(asio::any_io_executor executor,
                                                     udp::socket socket, udp::endpoint remote,
                                                     const ClientConfig& config);
  // A server engine for the client whose first Initial packet is `hd`; packets come through
  // input() and leave through `send`. `credentials` outlive the engine (the server keeps them).
  static Result<std::shared_ptr<Engine>> make_server(asio::any_io_executor executor,
                                                     const ngtcp2_pkt_hd& hd, udp::endpoint local,
                                                     udp::endpoint remote, SendFn send,
                                                     gnutls_certificate_credentials_t credentials,
                                                     const ServerConfig& config);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the client's first flight and its socket reads.
  void start();
  // One UDP datagram from the peer (server side).
  void input(const std::uint8_t* data, std::size_t size, const udp::endpoint& from);

  Latch handshake_latch;
  Latch closed_latch;
  bool established() const;
  std::optional<std::string> close_reason() const;
  void close(std::uint64_t code, std::string_view reason);
  udp::endpoint remote() const { return remote_; }

  // Streams: under the engine's lock.
  Result<std::shared_ptr<StreamState>> try_open(bool bidi, WakerPtr waiter, bool& blocked);
  Result<std::size_t> try_read(StreamState& s, std::span<std::uint8_t> out, const WakerPtr& w,
                               bool& wait);
  Result<void> try_write(StreamState& s, std::span<const std::uint8_t> bytes, const WakerPtr& w,
                         bool& wait);
  Result<void> finish(StreamState& s);
  void release(const std::shared_ptr<StreamState>& s);
  Result<void> send_datagram(std::span<const std::uint8_t> bytes);
  Result<std::size_t> send_datagrams(std::span<const Datagram> batch);

  rt::Receiver<std::shared_ptr<StreamState>> incoming_uni;
  rt::Receiver<std::shared_ptr<StreamState>> incoming_bidi;
  rt::Receiver<Datagram> datagrams;
  std::size_t datagrams_dropped() const;
  // How long the peer said it may hold an acknowledgement back (zero before its parameters).
  std::chrono::microseconds peer_max_ack_delay() const;
  ConnectionStats stats() const;

 private:
  Engine(asio::any_io_executor executor, udp::endpoint local, udp::endpoint remote);

  Result<void> init_client(const ClientConfig& config);
  Result<void> init_server(const ngtcp2_pkt_hd& hd, gnutls_certificate_credentials_t cred,
                           const ServerConfig& config);

  void receive_next();
  void feed_locked(const std::uint8_t* data, std::size_t size, const udp::endpoint& from);
  void flush_locked();
  void send_packet(const std::uint8_t* data, std::size_t size);
  void after_change();  // re-arms the timer from outside the strand
  void arm_timer();     // on the strand
  void on_timer();
  void fail_locked(std::string reason);
  void fatal_locked(int liberr);
  void write_close_locked(const ngtcp2_connection_close_error& ccerr);
  std::string tls_failure_text_locked() const;
  void stream_data_applied(StreamState& s, std::int64_t ndatalen, bool with_fin);
  void wake_all_locked();
  Result<void> queue_datagram_locked(std::span<const std::uint8_t> bytes);
  void post_flush();

  // ngtcp2 callbacks.
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);
  static int on_handshake_completed(ngtcp2_conn*, void* user);
  static int on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id,
                                 std::uint64_t offset, const std::uint8_t* data, std::size_t len,
                                 void* user, void* stream_user);
  static int on_acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len,
                      void* user, void* stream_user);
  static int on_stream_open(ngtcp2_conn*, std::int64_t id, void* user);
  static int on_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code,
                             void* user, void* stream_user);
  static int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t final_size,
                             std::uint64_t code, void* user, void* stream_user);
  static int on_stop_sending(ngtcp2_conn*, std::int64_t id, std::uint64_t code, void* user,
                             void* stream_user);
  static int on_recv_datagram(ngtcp2_conn*, std::uint32_t flags, const std::uint8_t* data,
                              std::size_t len, void* user);
  static int on_extend_streams(ngtcp2_conn*, std::uint64_t max, void* user);
  static int on_extend_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t max, void* user,
                                   void* stream_user);
  static void on_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*);
  static int on_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len,
                        void* user);
  static void fill_callbacks(ngtcp2_callbacks& cb, bool server);
  void fill_params(ngtcp2_transport_params& params, std::chrono::milliseconds idle) const;

  mutable std::mutex m_;
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  std::optional<udp::socket> socket_;  // client only
  SendFn send_;                        // server only
  udp::endpoint local_;
  udp::endpoint remote_;
  ngtcp2_crypto_conn_ref ref_{};
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  gnutls_certificate_credentials_t own_cred_ = nullptr;  // client only
  std::string alpn_;
  std::string server_name_;  // client: the session's certificate check points into it
  bool established_ = false;
  std::optional<std::string> closed_;
  std::unordered_map<std::int64_t, std::shared_ptr<StreamState>> streams_;
  std::set<std::int64_t> pending_;  // streams with something to send
  std::deque<Datagram> out_datagrams_;
  std::vector<WakerPtr> open_waiters_;
  std::optional<rt::BoundedSender<std::shared_ptr<StreamState>>> uni_tx_;
  std::optional<rt::BoundedSender<std::shared_ptr<StreamState>>> bidi_tx_;
  std::optional<rt::BoundedSender<Datagram>> datagram_tx_;
  std::size_t datagrams_dropped_ = 0;
  std::vector<std::uint8_t> rbuf_;
  udp::endpoint rfrom_;
  std::uint64_t armed_expiry_ = UINT64_MAX;  // on the strand
  std::atomic<bool> rearm_posted_{false};    // a re-arm is on its way to the strand
  std::atomic<bool> flush_posted_{false};    // a flush of queued datagrams, likewise
};

// What keeps a connection open: dropping the last one closes it with code 0.
struct Owner {
  explicit Owner(std::shared_ptr<Engine> e) : engine(std::move(e)) {}
  ~Owner() { engine->close(0, ""); }
  std::shared_ptr<Engine> engine;
};

struct StreamRef {
  StreamRef(std::shared_ptr<Owner> o, std::shared_ptr<StreamState> s)
      : owner(std::move(o)), state(std::move(s)) {}
  ~StreamRef() { owner->engine->release(state); }
  std::shared_ptr<Owner> owner;
  std::shared_ptr<StreamState> state;
};

}  // namespace morvalen::quic::detail
