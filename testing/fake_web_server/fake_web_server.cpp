#include "testing/fake_web_server/fake_web_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <list>
#include <thread>

#include "platform/rt/ascii.hpp"
#include "testing/fake_web_server/encodings.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace morvalen::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::vector<std::string> RecordedRequest::header_values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (rt::iequals(n, name))
      out.push_back(v);
  }
  return out;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> out;
  for (const auto& h : headers)
    out.push_back(h.first);
  return out;
}

FakeHttpResponse FakeHttpResponse::text(unsigned status, std::string body, FakeHeaders headers) {
  return FakeHttpResponse{status, std::move(headers), std::move(body)};
}

FakeHttpResponse FakeHttpResponse::encoded(const std::string& encoding, std::string body) {
  FakeHttpResponse r;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.headers.emplace_back("Content-Encoding", encoding);
  r.body = encoding == "br" ? brotli_compress(body) : gzip_compress(body);
  return r;
}

FakeHttpResponse FakeHttpResponse::redirect(unsigned status, std::string location) {
  FakeHttpResponse r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct FakeWebServer::State {
  FakeScript script;
  FakeServerOptions options;
  asio::io_context ioc;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread accept_thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<RecordedRequest> requests;
  std::list<std::thread> connections;
  std::vector<int> open_fds;

  void record(const RecordedRequest& r) {
    {
      std::lock_guard lock(mu);
      requests.push_back(r);
    }
    cv.notify_all();
  }

  void track(int fd, bool add) {
    std::lock_guard lock(mu);
    if (add) {
      open_fds.push_back(fd);
    } else {
      open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
    }
  }

  void accept_loop();
  template <class Stream>
  void serve(Stream& stream, asio::io_context& own);
};

namespace {

// Every operation runs asynchronously on the connection's own io_context, driven by the
// connection's thread until it completes: a read left waiting by serve_for() goes on in the
// background of later sends, so pings are answered while the script writes.
template <class Stream>
class Peer final : public FakeWsPeer {
 public:
  Peer(Stream& s, asio::io_context& ioc) : ws_(s), ioc_(ioc) {
    ws_.control_callback([this](websocket::frame_type type, beast::string_view payload) {
      if (type == websocket::frame_type::pong && on_pong_)
        on_pong_(std::string(payload));
    });
  }
  websocket::stream<Stream&>& ws() { return ws_; }

  bool send_text(const std::string& text) override { return write(true, text); }
  bool send_binary(const std::string& data) override { return write(false, data); }
  bool send_ping(const std::string& data) override {
    bool done = false;
    error_code ec;
    ws_.async_ping(websocket::ping_data(data.begin(), data.end()), [&](error_code e) {
      ec = e;
      done = true;
    });
    drive([&] { return done; });
    return done && !ec;
  }
  bool close(std::uint16_t code, const std::string& reason) override {
    websocket::close_reason r;
    r.code = code;
    r.reason = reason;
    bool done = false;
    error_code ec;
    ws_.async_close(r, [&](error_code e) {
      ec = e;
      done = true;
    });
    drive([&] { return done; });
    return done && !ec;
  }
  std::optional<FakeWsFrame> read() override {
    if (!frames_.empty())
      return take_frame();
    if (failed_)
      return std::nullopt;
    start_read();
    drive([&] { return !frames_.empty() || failed_; });
    if (!frames_.empty())
      return take_frame();
    return std::nullopt;
  }
  void serve_for(std::chrono::milliseconds d) override {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (failed_) {
        std::this_thread::sleep_until(until);
        return;
      }
      start_read();
      drive([&] { return !reading_ || failed_; }, until);
    }
  }
  std::optional<std::pair<std::uint16_t, std::string>> client_close() const override {
    return client_close_;
  }
  void on_pong(std::function<void(const std::string&)> handler) override {
    on_pong_ = std::move(handler);
  }

 private:
  bool write(bool text, const std::string& data) {
    ws_.text(text);
    bool done = false;
    error_code ec;
    ws_.async_write(asio::buffer(data), [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    drive([&] { return done; });
    return done && !ec;
  }

  void start_read() {
    if (reading_)
      return;
    reading_ = true;
    ws_.async_read(rx_, [this](error_code ec, std::size_t) {
      reading_ = false;
      if (ec) {
        if (ec == websocket::error::closed) {
          client_close_ =
              std::make_pair(static_cast<std::uint16_t>(ws_.reason().code),
                             std::string(ws_.reason().reason.data(), ws_.reason().reason.size()));
        }
        failed_ = true;
        return;
      }
      frames_.push_back(FakeWsFrame{ws_.got_text(), beast::buffers_to_string(rx_.data())});
      rx_.consume(rx_.size());
    });
  }

  std::optional<FakeWsFrame> take_frame() {
    FakeWsFrame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }

  // Runs handlers until `ready` holds, the deadline passes or nothing is left to run.
  template <class Ready>
  void drive(Ready ready,
             std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    while (!ready()) {
      if (ioc_.stopped())
        ioc_.restart();
      std::size_t n = 0;
      if (deadline) {
        if (std::chrono::steady_clock::now() >= *deadline)
          return;
        n = ioc_.run_one_until(*deadline);
      } else {
        n = ioc_.run_one();
      }
      if (n == 0 && ioc_.stopped())
        return;  // nothing left to run
    }
  }

  websocket::stream<Stream&> ws_;
  asio::io_context& ioc_;
  beast::flat_buffer rx_;
  std::deque<FakeWsFrame> frames_;
  bool reading_ = false;
  bool failed_ = false;
  std::optional<std::pair<std::uint16_t, std::string>> client_close_;
  std::function<void(const std::string&)> on_pong_;
};

// Written by hand so that header lines go out exactly in the script's order (Beast's fields
// keep lines of one name together).
template <class Stream>
void write_response(Stream& stream, const FakeHttpResponse& r, bool keep_alive, error_code& ec) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                    std::string(http::obsolete_reason(static_cast<http::status>(r.status))) +
                    "\r\n";
  for (const auto& [name, value] : r.headers)
    out += name + ": " + value + "\r\n";
  if (!keep_alive)
    out += "Connection: close\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
  out += r.body;
  asio::write(stream, asio::buffer(out), ec);
}

// The header lines of a request head exactly as received.
FakeHeaders raw_header_lines(std::string_view head) {
  FakeHeaders out;
  auto eol = head.find("\r\n");  // skip the request line
  while (eol != std::string_view::npos) {
    const auto start = eol + 2;
    eol = head.find("\r\n", start);
    const auto line = head.substr(start, eol == std::string_view::npos ? eol : eol - start);
    if (line.empty())
      break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return out;
}

}  // namespace

template <class Stream>
void FakeWebServer::State::serve(Stream& stream, asio::io_context& own) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    error_code ec;
    // Keep the request head as received before Beast parses it.
    std::string head;
    for (;;) {
      const std::string have = beast::buffers_to_string(buffer.data());
      const auto end = have.find("\r\n\r\n");
      if (end != std::string::npos) {
        head = have.substr(0, end + 4);
        break;
      }
      if (have.size() > (1u << 20))
        return;
      const std::size_t n = stream.read_some(buffer.prepare(4096), ec);
      if (ec)
        return;
      buffer.commit(n);
    }
    http::read(stream, buffer, parser, ec);
    if (ec)
      return;
    auto req = parser.release();
    RecordedRequest rec;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    rec.headers = raw_header_lines(head);
    rec.body = req.body();
    rec.websocket_upgrade = websocket::is_upgrade(req);
    record(rec);

    if (rec.websocket_upgrade) {
      if (script.ws_gate) {
        if (auto refusal = script.ws_gate(rec)) {
          write_response(stream, *refusal, false, ec);
          return;
        }
      }
      Peer<Stream> peer(stream, own);
      peer.ws().accept(req, ec);
      if (ec)
        return;
      if (script.ws)
        script.ws(peer, rec);
      return;
    }
    const FakeHttpResponse response =
        script.http ? script.http(rec) : FakeHttpResponse::text(404, "no route");
    const bool keep = req.keep_alive();
    write_response(stream, response, keep, ec);
    if (ec || !keep)
      return;
  }
}

// Each connection's socket lives on an io_context of its own, run only by its thread.
struct ConnectionIo {
  asio::io_context ioc;
  tcp::socket socket{ioc};
};

void FakeWebServer::State::accept_loop() {
  for (;;) {
    auto io = std::make_unique<ConnectionIo>();
    error_code ec;
    acceptor.accept(io->socket, ec);
    if (stopping)
      return;
    if (ec)
      continue;
    const int fd = io->socket.native_handle();
    track(fd, true);
    std::lock_guard lock(mu);
    connections.emplace_back([this, fd, io = std::move(io)]() mutable {
      error_code e;
      if (options.tls) {
        beast::ssl_stream<tcp::socket> tls(std::move(io->socket), ssl);
        tls.handshake(asio::ssl::stream_base::server, e);
        if (!e)
          serve(tls, io->ioc);
        track(fd, false);
        tls.next_layer().shutdown(tcp::socket::shutdown_both, e);
        tls.next_layer().close(e);
      } else {
        serve(io->socket, io->ioc);
        track(fd, false);
        io->socket.shutdown(tcp::socket::shutdown_both, e);
        io->socket.close(e);
      }
    });
  }
}

FakeWebServer::FakeWebServer(FakeScript script, FakeServerOptions options)
    : state_(std::make_shared<State>()) {
  auto& s = *state_;
  s.script = std::move(script);
  s.options = options;
  if (options.tls) {
    s.ssl.use_certificate_chain_file(test_server_cert_file());
    s.ssl.use_private_key_file(test_server_key_file(), asio::ssl::context::pem);
  }
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(ep.protocol());
  s.acceptor.set_option(tcp::acceptor::reuse_address(true));
  s.acceptor.bind(ep);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  s.accept_thread = std::thread([&s] { s.accept_loop(); });
}

FakeWebServer::~FakeWebServer() {
  auto& s = *state_;
  s.stopping = true;
  {
    // Wake the blocking accept with a connection of our own.
    error_code ec;
    tcp::socket wake(s.ioc);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), s.port), ec);
  }
  s.accept_thread.join();
  {
    std::lock_guard lock(s.mu);
    for (int fd : s.open_fds)
      ::shutdown(fd, SHUT_RDWR);
  }
  std::list<std::thread> threads;
  {
    std::lock_guard lock(s.mu);
    threads.swap(s.connections);
  }
  for (auto& t : threads)
    t.join();
}

std::uint16_t FakeWebServer::port() const {
  return state_->port;
}

std::string FakeWebServer::base_url() const {
  return std::string(state_->options.tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(state_->port);
}

std::string FakeWebServer::ws_base_url() const {
  return std::string(state_->options.tls ? "wss" : "ws") +
         "://127.0.0.1:" + std::to_string(state_->port);
}

std::vector<RecordedRequest> FakeWebServer::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::size_t FakeWebServer::request_count() const {
  std::lock_guard lock(state_->mu);
  return state_->requests.size();
}

bool FakeWebServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->requests.size() >= n; });
}

}  // namespace morvalen::testing
