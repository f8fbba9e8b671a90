#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "brellix/tunnel/tunnel.hpp"
#include "platform/rt/rt.hpp"
#include "testing/fake_depth/fake_quic_service.hpp"
#include "testing/fake_depth/log_capture.hpp"
#include "testing/fake_depth/log_line_fault.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace brellix {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace quic = morvalen::quic;
namespace rt = morvalen::rt;
namespace mt = morvalen::testing;
using tcp = asio::ip::tcp;

// The tunnel service: accepts the auth line, then joins every stream to an echo that says
// "EARLY" right after its reply and "BYE" once our side has finished.
class TunnelService {
 public:
  explicit TunnelService(rt::Runtime& runtime)
      : service_(runtime, "tarvokine-tunnel"), accepting_(rt::spawn(runtime, run())) {}
  // The accept loop uses the service: it ends before the service goes.
  ~TunnelService() {
    accepting_.abort();
    (void)accepting_.wait();
  }
  std::string url() const { return service_.url(); }
  // What the connections saw; shared with their tasks, which may end after this object.
  struct Seen {
    std::atomic<int> connections{0};
    std::atomic<int> streams{0};
    std::string auth;  // the last auth line
    std::optional<std::string> close_reason;
    std::atomic<bool> closed{false};
    std::string service_reply = R"({"status":"connected"})";  // set before the first session
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::atomic<int>& connections = seen->connections;
  std::atomic<int>& streams = seen->streams;
  std::string& auth = seen->auth;
  std::optional<std::string>& close_reason = seen->close_reason;
  std::atomic<bool>& closed = seen->closed;

 private:
  asio::awaitable<void> run() {
    while (auto conn = co_await service_.accept()) {
      ++connections;
      rt::spawn(serve(*conn, seen));
    }
  }
  static asio::awaitable<void> serve(quic::Connection conn, std::shared_ptr<Seen> seen) {
    auto control = co_await conn.incoming_bidi().accept();
    if (!control)
      co_return;
    seen->auth = (co_await mt::read_line(*control)).value_or("");
    (void)co_await mt::write_text(*control, "{\"status\":\"ok\"}\n");
    auto incoming = conn.incoming_bidi();
    while (auto s = co_await incoming.accept()) {
      ++seen->streams;
      rt::spawn(echo(*s, seen));
    }
    seen->close_reason = conn.close_reason();
    seen->closed = true;
  }
  static asio::awaitable<void> echo(quic::Stream s, std::shared_ptr<Seen> seen) {
    auto line = co_await mt::read_line(s);
    if (!line || *line != R"({"service":"ibkr"})")
      co_return;
    (void)co_await mt::write_text(s, seen->service_reply + "\nEARLY");
    std::vector<std::uint8_t> buf(4096);
    for (;;) {
      auto n = co_await s.read_some(buf);
      if (!n || *n == 0)
        break;
      (void)co_await s.write_all(std::span<const std::uint8_t>(buf.data(), *n));
    }
    (void)co_await mt::write_text(s, "BYE");
    (void)s.finish();
  }
  mt::FakeQuicService service_;
  rt::JoinHandle<void> accepting_;
};

class Tunnel : public ::testing::Test {
 protected:
  tcp::endpoint bind() {
    TunnelOptions o;
    o.ca_file = mt::test_ca_file();
    auto h = rt::spawn(runtime_, [this, o]() -> asio::awaitable<morvalen::Result<tcp::endpoint>> {
      co_return co_await bind_tunnel_listener(service_.url(), "tunnel-key", "ibkr", stop_.rx, o);
    });
    auto r = h.wait_for(10s);
    EXPECT_TRUE(r && *r && **r);
    return ***r;
  }

  mt::LogCapture logs_{{"brellix::tunnel_client"}};
  rt::Runtime runtime_{rt::RuntimeOptions{2}};
  TunnelService service_{runtime_};
  rt::Watch<bool> stop_{false};
};

// Sends `text`, half-closes, and reads everything until the tunnel's end of stream.
// Never throws: a tunnel that closes the connection at once makes any step fail.
std::string round_trip(const tcp::endpoint& at, const std::string& text) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(at, ec);
  if (!ec)
    asio::write(s, asio::buffer(text), ec);
  if (!ec)
    s.shutdown(tcp::socket::shutdown_send, ec);
  if (ec)
    return "error: " + ec.message();
  std::string got;
  asio::read(s, asio::dynamic_buffer(got), ec);
  return ec == asio::error::eof ? got : "error: " + ec.message();
}

// True once a connection to `at` is refused, within 30 s.
bool listener_goes(const tcp::endpoint& at) {
  for (int i = 0; i < 3000; ++i) {
    asio::io_context io;
    tcp::socket late(io);
    boost::system::error_code ec;
    late.connect(at, ec);
    if (ec)
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(Tunnel, CarriesTcpWithHalfCloseBothWaysOverOneConnection) {
  tcp::endpoint at = bind();
  EXPECT_EQ(at.address().to_string(), "127.0.0.1");
  EXPECT_EQ(round_trip(at, "hello"), "EARLYhelloBYE");
  EXPECT_EQ(round_trip(at, std::string(100'000, 'z')), "EARLY" + std::string(100'000, 'z') + "BYE");
  EXPECT_EQ(service_.connections.load(), 1);  // one handshake serves both sessions
  EXPECT_EQ(service_.streams.load(), 2);
  EXPECT_EQ(service_.auth, R"({"action":"auth","api_key":"tunnel-key"})");
  ASSERT_TRUE(logs_.wait_for("Tunnel closed: 127.0.0.1:", 2));
  EXPECT_EQ(logs_.count("(tcp->quic: Ok(5), quic->tcp: Ok(13))"), 1u);

  stop_.tx.send(true);
  ASSERT_TRUE(logs_.wait_for("Tunnel accept loop shutting down"));
  // The reason is written before the flag: read only once the flag is up.
  for (int i = 0; i < 3000 && !service_.closed; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(service_.closed);
  EXPECT_EQ(service_.close_reason, "closed by peer: application error 0: shutdown");
  // The listener is gone with the loop, whose end follows its last line.
  EXPECT_TRUE(listener_goes(at));
}

// A fault in a session ends that session with its cause in the log and its socket closed; the
// tunnel goes on serving.
TEST_F(Tunnel, AFaultInASessionEndsItWithItsCause) {
  mt::LogLineFault fault("brellix::tunnel_client", "Tunnel established:", "injected fault");
  tcp::endpoint at = bind();
  (void)round_trip(at, "x");  // closed, with or without a reset
  ASSERT_TRUE(logs_.wait_for(" failed: injected fault"));
  EXPECT_EQ(logs_.count("error|brellix::tunnel_client|Tunnel session from 127.0.0.1:"), 1u);
  EXPECT_EQ(round_trip(at, "hello"), "EARLYhelloBYE");
}

// A fault in the accept loop ends the tunnel as its shutdown does, the listener closed too.
TEST_F(Tunnel, AFaultInTheAcceptLoopEndsTheTunnelWithItsCause) {
  mt::LogLineFault fault("brellix::tunnel_client", "Tunnel accepted TCP from", "injected fault");
  tcp::endpoint at = bind();
  (void)round_trip(at, "x");
  ASSERT_TRUE(
      logs_.wait_for("error|brellix::tunnel_client|Tunnel accept loop failed: injected fault"));
  EXPECT_TRUE(listener_goes(at));
}

// The service's refusal reaches the log with its control characters escaped.
TEST_F(Tunnel, RefusedServiceReplyIsLoggedEscaped) {
  service_.seen->service_reply = "{\"status\":\"busy\x1b[31m\"}\r";
  tcp::endpoint at = bind();
  (void)round_trip(at, "x");  // closed, with or without a reset
  ASSERT_TRUE(logs_.wait_for("Tunnel session from 127.0.0.1:"));
  EXPECT_EQ(logs_.count(R"( ended: Tunnel handshake failed: {"status":"busy\u001b[31m"}\r)"), 1u);
  EXPECT_EQ(logs_.count("\x1b"), 0u);
  EXPECT_EQ(logs_.count("\r"), 0u);
}

TEST_F(Tunnel, ConnectionFromAnotherProcessIsClosedAtOnce) {
  tcp::endpoint at = bind();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: another process knocking on the listener.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(at.port());
    a.sin_addr.s_addr = htonl(0x7f000001);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      ::_exit(2);
    (void)::write(fd, "x", 1);
    char c;
    ssize_t n = ::read(fd, &c, 1);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign connection was not closed";
  EXPECT_TRUE(logs_.wait_for("Tunnel refused local connection from 127.0.0.1:"));
  EXPECT_EQ(service_.streams.load(), 0);
  // Our own process is still served.
  EXPECT_EQ(round_trip(at, "me"), "EARLYmeBYE");
}

}  // namespace
}  // namespace brellix
