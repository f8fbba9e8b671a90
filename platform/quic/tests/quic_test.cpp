#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/quic/client.hpp"
#include "platform/quic/latch.hpp"
#include "platform/quic/server.hpp"
#include "platform/rt/rt.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "platform/rt/wait_any.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace morvalen::quic {
namespace {

using namespace std::chrono_literals;
using udp = asio::ip::udp;
using rt::testing::run;
using rt::testing::ScopedTask;

const udp::endpoint kLoopback(asio::ip::make_address("127.0.0.1"), 0);

ServerConfig server_config(std::string alpn = "test-proto") {
  ServerConfig c;
  c.alpn = std::move(alpn);
  c.cert_file = morvalen::testing::test_server_cert_file();
  c.key_file = morvalen::testing::test_server_key_file();
  return c;
}

ClientConfig client_config(std::string alpn = "test-proto") {
  ClientConfig c;
  c.alpn = std::move(alpn);
  c.server_name = "127.0.0.1";
  c.ca_file = morvalen::testing::test_ca_file();
  c.handshake_timeout = 20s;  // only a hang reaches it; the silent-peer case sets its own
  return c;
}

std::string text(const std::vector<std::uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

asio::awaitable<Result<std::string>> read_all(Stream s) {
  std::string out;
  std::vector<std::uint8_t> buf(8192);
  for (;;) {
    auto n = co_await s.read_some(buf);
    if (!n)
      co_return err(n.error());
    if (*n == 0)
      co_return out;
    out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

class Quic : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Server::bind(runtime_.executor(), kLoopback, server_config());
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
  }
  udp::endpoint target() const { return server_->local_endpoint(); }

  rt::Runtime runtime_{rt::RuntimeOptions{2}};
  std::unique_ptr<Server> server_;
};

TEST_F(Quic, BidiStreamEchoWithHalfCloseAndLargeTransfer) {
  // The server echoes every byte, then finishes once our side has finished.
  ScopedTask served(rt::spawn(runtime_, [this]() -> asio::awaitable<void> {
    auto conn = co_await server_->accept();
    if (!conn)
      co_return;
    auto s = co_await conn->incoming_bidi().accept();
    if (!s)
      co_return;
    std::vector<std::uint8_t> buf(8192);
    for (;;) {
      auto n = co_await s->read_some(buf);
      if (!n || *n == 0)
        break;
      (void)co_await s->write_all(std::span<const std::uint8_t>(buf.data(), *n));
    }
    (void)s->finish();
    co_await conn->wait_closed();
  }));
  auto got = run(runtime_, [this]() -> asio::awaitable<std::string> {
    auto conn = co_await connect(runtime_.executor(), target(), client_config());
    if (!conn)
      co_return conn.error();
    auto s = co_await conn->open_bidi();
    if (!s)
      co_return s.error();
    // More than the flow-control windows, so credit must be extended as data is consumed.
    std::string payload(3 * 1024 * 1024 + 17, 'x');
    for (std::size_t i = 0; i < payload.size(); ++i)
      payload[i] = static_cast<char>('a' + i % 26);
    auto reader = rt::spawn(read_all(*s));
    EXPECT_TRUE(co_await s->write_all(payload));
    EXPECT_TRUE(s->finish());
    auto back = co_await reader.join();
    conn->close(0, "done");
    co_return back&&* back&&** back == payload ? std::string("same") : std::string("differs");
  }());
  EXPECT_EQ(got, "same");
  EXPECT_TRUE(served.join());
}

TEST_F(Quic, DatagramsUniStreamsAndCloseReason) {
  ScopedTask served(rt::spawn(runtime_, [this]() -> asio::awaitable<void> {
    auto conn = co_await server_->accept();
    if (!conn)
      co_return;
    const std::string hello = "dgram-1";
    (void)conn->send_datagram(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()));
    auto u = co_await conn->open_uni();
    if (!u)
      co_return;
    (void)co_await u->write_all(std::string_view("uni-payload"));
    (void)u->finish();
    // The client's datagram comes back as the close reason.
    auto d = co_await conn->datagrams().recv();
    std::string reason = d ? text(*d) : "none";
    conn->close(7, reason);
  }));
  auto result = run(runtime_, [this]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto conn = co_await connect(runtime_.executor(), target(), client_config());
    if (!conn)
      co_return std::vector<std::string>{conn.error()};
    auto d = co_await conn->datagrams().recv();
    out.push_back(d ? text(*d) : "no datagram");
    auto u = co_await conn->incoming_uni().accept();
    if (!u)
      co_return std::vector<std::string>{"no stream"};
    auto body = co_await read_all(*u);
    out.push_back(body ? *body : body.error());
    const std::string bye = "bye";
    EXPECT_TRUE(conn->send_datagram(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bye.data()), bye.size())));
    co_await conn->wait_closed();
    out.push_back(conn->close_reason().value_or("open"));
    // After the end every source reports it instead of waiting.
    auto late_datagram = co_await conn->datagrams().recv();
    out.push_back(late_datagram ? "more" : "ended");
    auto late_stream = co_await conn->open_bidi();
    out.push_back(late_stream ? "opened" : "refused");
    co_return out;
  }());
  EXPECT_EQ(result, (std::vector<std::string>{"dgram-1", "uni-payload",
                                              "closed by peer: application error 7: bye", "ended",
                                              "refused"}));
  EXPECT_TRUE(served.join());
}

// A sender's window opens only on acknowledgements: the client promises to send them within a
// millisecond, where the server keeps the protocol's 25 ms default.
TEST_F(Quic, TheClientPromisesPromptAcknowledgements) {
  // The server side closes once both sides have read the value: a client closing first could
  // end the connection before the server hands it out, and the server never offers a closed
  // one; a server closing first could end it before the client's connect has seen it set up.
  auto client_has_read = std::make_shared<Latch>();
  ScopedTask server_side(
      rt::spawn(runtime_, [this, client_has_read]() -> asio::awaitable<std::int64_t> {
        auto conn = co_await server_->accept();
        if (!conn)
          co_return -1;
        const std::int64_t us = conn->peer_max_ack_delay().count();
        const std::size_t first = co_await rt::wait_any(*client_has_read, conn->closed_latch());
        (void)first;
        conn->close(0, "");
        co_return us;
      }));
  auto client_view = run(runtime_, [this, client_has_read]() -> asio::awaitable<std::int64_t> {
    auto conn = co_await connect(runtime_.executor(), target(), client_config());
    EXPECT_TRUE(conn) << (conn ? "" : conn.error());
    if (!conn)
      co_return -1;
    const std::int64_t us = conn->peer_max_ack_delay().count();
    client_has_read->set();
    co_await conn->wait_closed();
    co_return us;
  }());
  EXPECT_EQ(client_view, 25'000);
  auto server_view = server_side.join();
  ASSERT_TRUE(server_view) << server_view.error();
  EXPECT_EQ(*server_view, 1'000);
}

// A peer that closes as soon as the handshake is done: the client has connected all the same,
// however late its task comes to look (here only once the close is in).
TEST_F(Quic, AHandshakeDoneStaysAConnectionWhenThePeerClosesAtOnce) {
  ScopedTask served(rt::spawn(runtime_, [this]() -> asio::awaitable<void> {
    auto conn = co_await server_->accept();
    if (conn)
      conn->close(0, "at once");
  }));
  auto r = run(runtime_, [this]() -> asio::awaitable<std::vector<std::string>> {
    auto conn = start_connect(runtime_.executor(), target(), client_config());
    if (!conn)
      co_return std::vector<std::string>{conn.error()};
    co_await conn->wait_closed();
    auto up = co_await conn->established();
    co_return std::vector<std::string>{up ? "established" : up.error(),
                                       conn->close_reason().value_or("open"),
                                       std::to_string(conn->peer_max_ack_delay().count())};
  }());
  EXPECT_EQ(r, (std::vector<std::string>{"established",
                                         "closed by peer: application error 0: at once", "25000"}));
  EXPECT_TRUE(served.join());
}

// The certificate is checked against the name the connect was given, whatever becomes of the
// caller's settings while the handshake is under way.
TEST_F(Quic, TheHandshakeChecksTheServerNameGivenAtTheStart) {
  // The client closes only once the server side holds the connection: the server never hands
  // out one that has closed already, and its side would wait for another.
  auto accepted = std::make_shared<Latch>();
  ScopedTask served(rt::spawn(runtime_, [this, accepted]() -> asio::awaitable<void> {
    auto conn = co_await server_->accept();
    accepted->set();
    if (conn)
      co_await conn->wait_closed();
  }));
  auto r = run(runtime_, [this, accepted]() -> asio::awaitable<std::string> {
    ClientConfig cfg = client_config();
    auto conn = start_connect(runtime_.executor(), target(), cfg);
    cfg.server_name = "example.org";  // both fit the string itself: overwritten in place
    if (!conn)
      co_return conn.error();
    auto up = co_await conn->established();
    if (up)
      co_await accepted->wait();
    conn->close(0, "done");
    co_return up ? std::string("established") : up.error();
  }());
  EXPECT_EQ(r, "established");
  EXPECT_TRUE(served.join());
}

// Datagrams queued in a tight row, more than one congestion window's worth, one by one, in one
// batch, or in a batch beyond the send queue's room (the batch is taken up to that room, and
// says so): every datagram taken arrives whole, in the order queued.
struct Burst {
  const char* name;
  int offered;
  bool batched;
  int taken;
};

class QuicBurst : public Quic, public ::testing::WithParamInterface<Burst> {};

TEST_P(QuicBurst, DatagramsTakenArriveWholeAndInOrder) {
  const Burst b = GetParam();
  // The server side reports how many it took once it is done, read only after its end.
  ScopedTask served(rt::spawn(runtime_, [this, b]() -> asio::awaitable<int> {
    auto conn = co_await server_->accept();
    if (!conn)
      co_return -1;
    int taken = 0;
    std::vector<Datagram> all;
    for (int k = 0; k < b.offered; ++k) {
      std::string body = "datagram-" + std::to_string(k) + std::string(90, '.');
      all.emplace_back(body.begin(), body.end());
    }
    if (b.batched) {
      auto n = conn->send_datagrams(all);
      EXPECT_TRUE(n) << n.error();
      taken = n ? static_cast<int>(*n) : 0;
    } else {
      for (const Datagram& d : all) {
        auto sent = conn->send_datagram(d);
        EXPECT_TRUE(sent) << sent.error();
      }
      taken = b.offered;
    }
    co_await conn->wait_closed();
    co_return taken;
  }));
  auto got = run(runtime_, [this, b]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto conn = co_await connect(runtime_.executor(), target(), client_config());
    if (!conn)
      co_return std::vector<std::string>{conn.error()};
    while (out.size() < static_cast<std::size_t>(b.taken)) {
      auto d = co_await conn->datagrams().recv();
      if (!d)
        break;
      out.push_back(text(*d).substr(0, text(*d).find('.')));
    }
    conn->close(0, "done");
    co_return out;
  }());
  auto taken = served.join();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, b.taken);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(b.taken));
  for (int k = 0; k < b.taken; ++k)
    EXPECT_EQ(got[static_cast<std::size_t>(k)], "datagram-" + std::to_string(k));
}

INSTANTIATE_TEST_SUITE_P(Bursts, QuicBurst,
                         ::testing::Values(Burst{"OneByOne", 300, false, 300},
                                           Burst{"OneBatch", 300, true, 300},
                                           Burst{"BeyondTheQueue", 9000, true, 8192}),
                         [](const auto& info) { return std::string(info.param.name); });

// The test server's delayed path shows in both sides' round trip, which the stats report.
TEST(QuicPath, ADelayedPathShowsInBothRoundTrips) {
  rt::Runtime runtime{rt::RuntimeOptions{2}};
  ServerConfig config = server_config();
  config.path_delay = 30ms;
  auto server = Server::bind(runtime.executor(), kLoopback, config);
  ASSERT_TRUE(server) << server.error();
  std::unique_ptr<Server> srv = std::move(*server);
  ScopedTask served(rt::spawn(runtime, [&srv]() -> asio::awaitable<ConnectionStats> {
    auto conn = co_await srv->accept();
    if (!conn)
      co_return ConnectionStats{};
    // The client's datagram comes back, so each side has acknowledged packets to time.
    auto d = co_await conn->datagrams().recv();
    if (d)
      (void)conn->send_datagram(*d);
    co_await conn->wait_closed();
    co_return conn->stats();
  }));
  auto client = run(runtime, [&]() -> asio::awaitable<std::optional<ConnectionStats>> {
    auto conn = co_await connect(runtime.executor(), srv->local_endpoint(), client_config());
    if (!conn)
      co_return std::nullopt;
    const std::vector<std::uint8_t> ping{'p', 'i', 'n', 'g'};
    (void)conn->send_datagram(ping);
    auto back = co_await conn->datagrams().recv();
    if (!back || *back != ping)
      co_return std::nullopt;
    ConnectionStats s = conn->stats();
    conn->close(0, "done");
    co_return s;
  }());
  auto server_side = served.join();
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(server_side) << server_side.error();
  for (const ConnectionStats& s : {*client, *server_side}) {
    EXPECT_GE(s.min_rtt, 30ms);
    EXPECT_LT(s.min_rtt, 3s);
    EXPECT_GE(s.smoothed_rtt, 30ms);
    EXPECT_GT(s.cwnd, 0u);
    EXPECT_EQ(s.queued_datagrams, 0u);
  }
}

struct BadHandshake {
  const char* name;
  std::string ca_file;
  std::string server_name;
  std::string alpn;
  const char* expect;  // part of the error text
};

TEST_F(Quic, HandshakeFailuresAreErrors) {
  const std::vector<BadHandshake> cases = {
      {"untrusted CA", "/etc/ssl/certs/ca-certificates.crt", "127.0.0.1", "test-proto",
       "certificate"},
      {"wrong name", morvalen::testing::test_ca_file(), "example.org", "test-proto", "certificate"},
      {"wrong protocol", morvalen::testing::test_ca_file(), "127.0.0.1", "other-proto", "TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientConfig cfg = client_config(c.alpn);
    cfg.ca_file = c.ca_file;
    cfg.server_name = c.server_name;
    auto r = run(runtime_, [this, cfg]() -> asio::awaitable<std::string> {
      auto conn = co_await connect(runtime_.executor(), target(), cfg);
      co_return conn ? std::string("connected") : conn.error();
    }());
    EXPECT_NE(r.find(c.expect), std::string::npos) << r;
  }
}

TEST_F(Quic, SilentPeerEndsByIdleTimeoutAndNoAnswerByHandshakeTimeout) {
  auto r = run(runtime_, [this]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    ClientConfig cfg = client_config();
    cfg.idle_timeout = 300ms;
    auto conn = co_await connect(runtime_.executor(), target(), cfg);
    if (!conn)
      co_return std::vector<std::string>{conn.error()};
    co_await conn->wait_closed();
    out.push_back(conn->close_reason().value_or(""));

    // A port where nobody answers.
    asio::ip::udp::socket quiet(runtime_.executor(), kLoopback);
    cfg.handshake_timeout = 300ms;
    auto none = co_await connect(runtime_.executor(), quiet.local_endpoint(), cfg);
    out.push_back(none ? "connected" : none.error());
    co_return out;
  }());
  EXPECT_EQ(r, (std::vector<std::string>{"connection timed out (idle)", "handshake timed out"}));
}

}  // namespace
}  // namespace morvalen::quic
