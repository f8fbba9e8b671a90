/*
 * Serves WebSocket connections with blocking calls. One thread accepts; each connection gets a
 * session thread that does the TLS handshake if wanted, answers the upgrade request and runs the
 * test's script on a Peer. Peer is a template over the stream type, so plain and TLS connections
 * share its code while scripts see only the base interface. Destruction joins every session, so a
 * script has to return by itself.
 */
#include "testing/fake_depth/fake_ws_service.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/test_ca/test_ca.hpp"

namespace morvalen::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

template <class Ws>
class Peer : public FakeDepthWsPeer {
 public:
  template <class... A>
  explicit Peer(A&&... a) : ws_(std::forward<A>(a)...) {}
  Ws& ws() { return ws_; }
  bool accept() {
    beast::flat_buffer buf;
    beast::http::request<beast::http::string_body> req;
    boost::system::error_code ec;
    // The upgrade request is read by hand to keep its target for the test, then passed to the
    // WebSocket accept, which answers it.
    beast::http::read(ws_.next_layer(), buf, req, ec);
    if (ec)
      return false;
    target_ = std::string(req.target());
    // Installed before the accept so that no control frame is missed. Beast calls it from inside a
    // read, so a pong shows up only while the script is reading. It captures this, so the peer
    // must not move.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) {
        std::lock_guard lock(m_);
        pong_ = std::string(payload);
      } else if (kind == websocket::frame_type::ping && on_ping_) {
        on_ping_();
      }
    });
    ws_.accept(req, ec);
    return !ec;
  }
  std::optional<Message> read() override {
    beast::flat_buffer buf;
    boost::system::error_code ec;
    ws_.read(buf, ec);
    if (ec)
      return std::nullopt;
    return Message{ws_.got_text(), beast::buffers_to_string(buf.data())};
  }
  bool send_text(const std::string& s) override {
    boost::system::error_code ec;
    // Text or binary is a setting that stays on the stream until changed, so each send sets its
    // own first.
    ws_.text(true);
    ws_.write(asio::buffer(s), ec);
    return !ec;
  }
  bool send_binary(const std::string& s) override {
    boost::system::error_code ec;
    ws_.binary(true);
    ws_.write(asio::buffer(s), ec);
    return !ec;
  }
  bool ping(const std::string& payload) override {
    boost::system::error_code ec;
    ws_.ping(websocket::ping_data(payload), ec);
    return !ec;
  }
  std::string last_pong() const override {
    std::lock_guard lock(m_);
    return pong_;
  }
  void on_ping(std::function<void()> seen) override { on_ping_ = std::move(seen); }
  void close() override {
    boost::system::error_code ec;
    // The error is dropped, as the client may already have gone.
    ws_.close(websocket::close_code::normal, ec);
  }

 private:
  Ws ws_;
  // Guards pong_, so last_pong() can be called from a thread other than the one reading.
  mutable std::mutex m_;
  std::string pong_;
  std::function<void()> on_ping_;  // set and called on the script's thread only
};

}  // namespace

struct FakeWsService::Impl {
  bool tls;
  Script script;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::ssl::context ctx{asio::ssl::context::tls_server};
  std::thread accept_thread;
  std::mutex m;
  std::vector<std::thread> sessions;
  std::atomic<int> count{0};
  std::atomic<bool> stopping{false};

  void serve(tcp::socket socket) {
    // Counted before any handshake, so connections that fail TLS or the upgrade count too, and
    // their script does not run.
    ++count;
    if (tls) {
      Peer<websocket::stream<beast::ssl_stream<tcp::socket>>> p(std::move(socket), ctx);
      boost::system::error_code ec;
      // TLS has to be up before accept() reads the HTTP request through it.
      p.ws().next_layer().handshake(asio::ssl::stream_base::server, ec);
      if (!ec && p.accept())
        script(p);
    } else {
      Peer<websocket::stream<tcp::socket>> p(std::move(socket));
      if (p.accept())
        script(p);
    }
  }
};

FakeWsService::FakeWsService(bool tls, Script script) : impl_(std::make_unique<Impl>()) {
  impl_->tls = tls;
  impl_->script = std::move(script);
  if (tls) {
    impl_->ctx.use_certificate_chain_file(test_server_cert_file());
    impl_->ctx.use_private_key_file(test_server_key_file(), asio::ssl::context::pem);
  }
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.bind(at);
  // Listening starts before the accept thread does, so a client can connect as soon as the
  // constructor returns.
  impl_->acceptor.listen();
  // The thread holds a plain pointer to Impl, which stays valid because the destructor joins the
  // thread before impl_ is freed.
  impl_->accept_thread = std::thread([impl = impl_.get()] {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s(impl->io);
      impl->acceptor.accept(s, ec);
      // Checked after each accept, so the destructor's wake-up connection ends the loop and does
      // not become a session.
      if (ec || impl->stopping)
        return;
      std::lock_guard lock(impl->m);
      impl->sessions.emplace_back(
          [impl, s = std::move(s)]() mutable { impl->serve(std::move(s)); });
    }
  });
}

FakeWsService::~FakeWsService() {
  // Must be set before the wake-up connection is made. Otherwise the loop could take that
  // connection for a client and block in accept again, and the join would never return.
  impl_->stopping = true;
  boost::system::error_code ec;
  // Wake the blocking accept with a connection of our own.
  tcp::socket poke(impl_->io);
  poke.connect(impl_->acceptor.local_endpoint(), ec);
  // Joined before the sessions are walked, so that no session can be added meanwhile.
  impl_->accept_thread.join();
  std::lock_guard lock(impl_->m);
  for (auto& t : impl_->sessions)
    t.join();
}

std::string FakeWsService::url(const std::string& path) const {
  return std::string(impl_->tls ? "wss" : "ws") +
         "://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + path;
}

int FakeWsService::connections() const {
  return impl_->count;
}

}  // namespace morvalen::testing
