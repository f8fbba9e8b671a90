/*
 * Drives the WebSocket client against an in-process fake server whose peer runs on a thread of its
 * own. A FakeScript says what the peer does, the test connects with the options of trusting() and
 * the request of upgrade(), and then checks what each side saw. The server is declared before the
 * client, so the client's socket goes first and a peer blocked in read() can return before the
 * server joins it. Values a peer writes for the test are read once that join has happened.
 */
#include "platform/net/websocket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "testing/fake_web_server/fake_web_server.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace morvalen::net {
namespace {

using morvalen::testing::FakeHttpResponse;
using morvalen::testing::FakeScript;
using morvalen::testing::FakeServerOptions;
using morvalen::testing::FakeWebServer;
using morvalen::testing::FakeWsPeer;
using morvalen::testing::RecordedRequest;
using namespace std::chrono_literals;

// Trusts the test CA and gives connecting and writing ten seconds each, far more than a local
// exchange takes, so a time-out in these tests is one the test asked for.
WsConnectOptions trusting() {
  WsConnectOptions o;
  o.ca_file = morvalen::testing::test_ca_file();
  o.connect_timeout = 10s;
  o.write_timeout = 10s;
  return o;
}

// Two positions matter to callers: Cookie is at index 1, where ConnectFailures overwrites it, and
// the key is last, where the upgrade test reads it with back(). The key is left empty because
// connecting puts a generated one in its place.
WsHandshakeRequest upgrade(const FakeWebServer& server, const std::string& path = "/ws?a=1") {
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  return {server.ws_base_url() + path,
          {{"Host", host},
           {"Cookie", "a=1; b=2"},
           {"Origin", server.base_url()},
           {"Connection", "Upgrade"},
           {"Upgrade", "websocket"},
           {"Sec-WebSocket-Version", "13"},
           {"Sec-WebSocket-Key", ""}}};
}

TEST(WebSocket, UpgradeSendsExactlyTheGivenHeaders) {
  FakeScript s;
  // The peer's read() keeps the connection open until the client closes; returning at once would
  // drop it.
  s.ws = [](FakeWsPeer& peer, const RecordedRequest&) { peer.read(); };
  FakeWebServer server(s);
  HttpHeaders seen;
  auto ws =
      WebSocket::connect(upgrade(server), trusting(), [&](const HttpHeaders& h) { seen = h; });
  ASSERT_TRUE(ws) << ws.error().text;
  EXPECT_TRUE(ws->is_tls());
  EXPECT_EQ(ws->handshake_response().status, 101);
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].target, "/ws?a=1");
  // Names are compared as an ordered list, so a header that is added, lost or moved fails here.
  EXPECT_EQ(recorded[0].header_names(),
            (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                      "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  const std::string key = recorded[0].header_values("Sec-WebSocket-Key").at(0);
  // The key is 16 random bytes in Base64: five full groups of three bytes give 20 characters, and
  // the one byte left gives four more, two of them padding. That makes 24 characters ending in
  // "==".
  EXPECT_EQ(key.size(), 24u);
  EXPECT_EQ(key.substr(22), "==");
  // The callback's copy, the stored list and what the server received must agree on the key, so
  // the callback has to run after the key is filled in.
  EXPECT_EQ(seen, ws->sent_headers());
  EXPECT_EQ(seen.back().second, key);
  // A fresh key for every connection.
  auto again = WebSocket::connect(upgrade(server), trusting());
  ASSERT_TRUE(again);
  EXPECT_NE(again->sent_headers().back().second, key);
  ASSERT_TRUE(ws->close(std::nullopt));
  ASSERT_TRUE(again->close(std::nullopt));
}

TEST(WebSocket, ReadTimeOutLeavesTheConnectionUsable) {
  FakeScript s;
  s.ws = [](FakeWsPeer& peer, const RecordedRequest&) {
    auto go = peer.read();  // the client speaks first, after its time-outs
    if (!go)
      return;
    peer.send_text("hello " + go->payload);
    // The length is given because the data starts with a zero byte; built from the literal alone,
    // the string would be empty.
    peer.send_binary(std::string("\x00\x01\xff", 3));
    peer.send_ping("p");
    peer.send_text("after ping");
    peer.read();
  };
  FakeWebServer server(s);
  auto ws = WebSocket::connect(upgrade(server), trusting());
  ASSERT_TRUE(ws) << ws.error().text;
  ws->set_read_timeout(150ms);
  // Two time-outs in a row show that the second read() goes on waiting for the read the first one
  // left under way, and that the message arriving later is not lost.
  for (int i = 0; i < 2; ++i) {
    auto r = ws->read();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_timeout()) << r.error().text;
    EXPECT_STREQ(r.error().kind_name(), "Io");
    EXPECT_STREQ(r.error().io_kind_name(), "TimedOut");
  }
  ASSERT_TRUE(ws->send(WsMessage::text("world")));
  ASSERT_TRUE(ws->flush());
  // The new limit applies from the next read(); it is long so that the remaining messages do not
  // depend on scheduling.
  ws->set_read_timeout(5s);
  auto m1 = ws->read();
  ASSERT_TRUE(m1) << m1.error().text;
  EXPECT_EQ(m1->kind, WsMessageKind::Text);
  EXPECT_EQ(m1->payload, "hello world");
  auto m2 = ws->read();
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->kind, WsMessageKind::Binary);
  EXPECT_EQ(m2->payload, std::string("\x00\x01\xff", 3));
  // The ping is reported as a message of its own, between the two data messages around it.
  auto m3 = ws->read();
  ASSERT_TRUE(m3);
  EXPECT_EQ(m3->kind, WsMessageKind::Ping);
  EXPECT_EQ(m3->payload, "p");
  auto m4 = ws->read();
  ASSERT_TRUE(m4);
  EXPECT_EQ(m4->payload, "after ping");
  ASSERT_TRUE(ws->close(WsCloseFrame{1000, "done"}));
}

// A ping is answered once: by the client at once, the owner's pong for it being that answer;
// a pong for no reported ping goes out as a frame of its own.
TEST(WebSocket, EachPingGetsOnePong) {
  // The pong callback runs on the server's connection thread, so the list it shares with the test
  // is locked.
  std::mutex mu;
  std::vector<std::string> pongs;
  {
    FakeScript s;
    s.ws = [&](FakeWsPeer& peer, const RecordedRequest&) {
      peer.on_pong([&](const std::string& p) {
        std::lock_guard lock(mu);
        pongs.push_back(p);
      });
      peer.send_ping("a");
      peer.send_ping("b");
      peer.send_text("go");
      // Reading is what makes the peer see the pongs; the loop ends when the client closes.
      while (peer.read()) {
      }
    };
    FakeWebServer server(s);
    auto ws = WebSocket::connect(upgrade(server), trusting());
    ASSERT_TRUE(ws) << ws.error().text;
    ws->set_read_timeout(5s);
    auto a = ws->read();
    ASSERT_TRUE(a && a->kind == WsMessageKind::Ping);
    ASSERT_TRUE(ws->send(WsMessage::pong("a")));  // answered by the client already
    auto b = ws->read();                          // left unanswered by the owner
    ASSERT_TRUE(b && b->kind == WsMessageKind::Ping);
    auto go = ws->read();
    // By now both pings have been reported and answered. The owner's pong for "a" has been
    // matched, while "b" is still remembered.
    ASSERT_TRUE(go && go->payload == "go");
    ASSERT_TRUE(ws->send(WsMessage::pong("b")));   // later, still b's answer: no frame
    ASSERT_TRUE(ws->send(WsMessage::pong("zz")));  // for no ping: a frame of its own
    ASSERT_TRUE(ws->close(std::nullopt));
  }  // the server's end joins its connection thread
  // Each payload appears once: "a" and "b" from the automatic answers, "zz" from the owner. The
  // list is read without the lock since the thread that wrote it has been joined.
  EXPECT_EQ(pongs, (std::vector<std::string>{"a", "b", "zz"}));
}

TEST(WebSocket, ServerCloseFrameWithCodeAndReason) {
  FakeScript s;
  s.ws = [](FakeWsPeer& peer, const RecordedRequest&) { peer.close(4001, "session expired"); };
  FakeWebServer server(s);
  auto ws = WebSocket::connect(upgrade(server), trusting());
  ASSERT_TRUE(ws) << ws.error().text;
  ws->set_read_timeout(5s);
  // The peer's close is delivered as a message first, so the owner gets its code and reason before
  // any error.
  auto m = ws->read();
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->kind, WsMessageKind::Close);
  ASSERT_TRUE(m->close);
  EXPECT_EQ(m->close->code, 4001);
  EXPECT_EQ(m->close->reason, "session expired");
  // The first read after the close message reports the normal end, and reads after that report a
  // connection already closed. An owner can thus tell the end itself from use after the end.
  auto after = ws->read();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, WsErrorKind::ConnectionClosed);
  auto later = ws->read();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, WsErrorKind::AlreadyClosed);
  // Sending needs an open connection, so it fails without touching the socket.
  auto send = ws->send(WsMessage::text("x"));
  ASSERT_FALSE(send);
  EXPECT_TRUE(send.error().is_closed());
}

TEST(WebSocket, ClientCloseFrameReachesThePeer) {
  std::atomic<int> code{0};
  std::string reason;
  FakeScript s;
  s.ws = [&](FakeWsPeer& peer, const RecordedRequest&) {
    // A close frame ends the peer's read() without a message; its contents are then taken from
    // client_close().
    EXPECT_FALSE(peer.read());
    if (auto c = peer.client_close()) {
      reason = c->second;
      code = c->first;
    }
  };
  {
    FakeWebServer server(s);
    auto ws = WebSocket::connect(upgrade(server), trusting());
    ASSERT_TRUE(ws) << ws.error().text;
    // Sending a message of kind Close takes the same path as close(), with a fixed wait of one
    // second.
    ASSERT_TRUE(ws->send(WsMessage::close_with(WsCloseFrame{1001, "bye"})));
  }
  // Both values are read after the inner block, whose end joins the peer's thread. That join is
  // what makes the plain string readable here.
  EXPECT_EQ(code.load(), 1001);
  EXPECT_EQ(reason, "bye");
}

TEST(WebSocket, EofWithoutCloseIsAnIoError) {
  FakeScript s;
  s.ws = [](FakeWsPeer&, const RecordedRequest&) {};  // the fake drops the connection
  FakeWebServer server(s);
  auto ws = WebSocket::connect(upgrade(server), trusting());
  ASSERT_TRUE(ws) << ws.error().text;
  ws->set_read_timeout(5s);
  // The end of the stream with no close frame must not look like a normal close or a time-out: an
  // owner may retry after a time-out, but this connection is gone.
  auto r = ws->read();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WsErrorKind::Io) << r.error().kind_name() << " " << r.error().text;
  EXPECT_FALSE(r.error().is_timeout());
}

TEST(WebSocket, PlainConnection) {
  FakeScript s;
  s.ws = [](FakeWsPeer& peer, const RecordedRequest&) {
    if (auto m = peer.read())
      peer.send_text(m->payload);
    peer.read();
  };
  FakeWebServer server(s, FakeServerOptions{.tls = false});
  auto ws = WebSocket::connect(upgrade(server), trusting());
  ASSERT_TRUE(ws) << ws.error().text;
  EXPECT_FALSE(ws->is_tls());
  ws->set_read_timeout(5s);
  // True means that all four socket options were accepted.
  EXPECT_TRUE(ws->set_tcp_keepalive(30s, 10s, 3));
  ASSERT_TRUE(ws->send(WsMessage::text("echo")));
  auto m = ws->read();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, "echo");
}

TEST(WebSocket, RefusedUpgradeAndRedirects) {
  FakeScript s;
  // The target selects the answer: an empty optional lets the upgrade go on, and a response
  // refuses or redirects it. The last digit of /hopN counts the redirects still to come, so /hop3
  // passes through /hop2 and /hop1 and is accepted at /hop0.
  s.ws_gate = [](const RecordedRequest& r) -> std::optional<FakeHttpResponse> {
    const std::string& t = r.target;
    if (t == "/refuse")
      return FakeHttpResponse::text(403, "no");
    if (t.rfind("/hop", 0) == 0) {
      const int n = t.back() - '0';
      if (n > 0)
        return FakeHttpResponse::redirect(302, "/hop" + std::to_string(n - 1));
      return std::nullopt;
    }
    if (t == "/away")
      return FakeHttpResponse::redirect(302, "wss://localhost:1/x");
    if (t == "/bare")
      return FakeHttpResponse::text(302, "");
    return std::nullopt;
  };
  s.ws = [](FakeWsPeer& peer, const RecordedRequest&) { peer.read(); };
  FakeWebServer server(s);

  auto refused = WebSocket::connect(upgrade(server, "/refuse"), trusting());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WsErrorKind::Handshake);
  EXPECT_NE(refused.error().text.find("403"), std::string::npos);

  // The default options allow three redirects, so /hop3 is the longest chain that still connects
  // and /hop4 fails on its fourth.
  auto three = WebSocket::connect(upgrade(server, "/hop3"), trusting());
  ASSERT_TRUE(three) << three.error().text;
  auto recorded = server.requests();
  EXPECT_EQ(recorded.back().target, "/hop0");
  // The request's headers go out again on each hop, so the cookie reaches the final target too.
  EXPECT_EQ(recorded.back().header_values("Cookie"), std::vector<std::string>{"a=1; b=2"});
  EXPECT_TRUE(three->close(std::nullopt));

  auto four = WebSocket::connect(upgrade(server, "/hop4"), trusting());
  ASSERT_FALSE(four);
  EXPECT_NE(four.error().text.find("too many redirects"), std::string::npos);

  // The new location has another host and port, so it is refused before any connection to it. The
  // count rises by one, for the /away request itself.
  const auto before = server.request_count();
  auto away = WebSocket::connect(upgrade(server, "/away"), trusting());
  ASSERT_FALSE(away);
  EXPECT_NE(away.error().text.find("refused"), std::string::npos);
  EXPECT_EQ(server.request_count(), before + 1);

  // A redirect status with no Location header leaves nowhere to go and has an error text of its
  // own.
  auto bare = WebSocket::connect(upgrade(server, "/bare"), trusting());
  ASSERT_FALSE(bare);
  EXPECT_NE(bare.error().text.find("without Location"), std::string::npos);
}

TEST(WebSocket, ConnectFailures) {
  FakeScript s;
  s.ws = [](FakeWsPeer& peer, const RecordedRequest&) { peer.read(); };
  FakeWebServer server(s);
  // Not trusted: the test CA is not among the system's roots.
  auto untrusted = WebSocket::connect(upgrade(server), WsConnectOptions{});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, WsErrorKind::Tls) << untrusted.error().text;

  auto bad = upgrade(server);
  // The line break would turn one cookie into two header lines. The check comes before any network
  // step, so the error kind is InvalidRequest.
  bad.headers[1].second = "a=1\r\nX-Evil: 1";
  auto refused = WebSocket::connect(bad, trusting());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WsErrorKind::InvalidRequest);

  // A listener that never answers: the opening gives up at its time limit.
  boost::asio::io_context ioc;
  // Port 0 lets the system pick a free port. The system completes the TCP connection for a
  // listening socket even though nothing calls accept, so it is the TLS handshake that waits until
  // the limit of 300 ms.
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto quick = trusting();
  quick.connect_timeout = 300ms;
  auto mute = WebSocket::connect(
      {"wss://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/", {}}, quick);
  ASSERT_FALSE(mute);
  EXPECT_TRUE(mute.error().is_timeout()) << mute.error().text;

  // The temporary server is destroyed at the end of the statement that asks for its port, so
  // nothing listens there any more and connecting is refused at once.
  std::uint16_t closed_port;
  { closed_port = FakeWebServer(FakeScript{}).port(); }
  auto nobody =
      WebSocket::connect({"wss://127.0.0.1:" + std::to_string(closed_port) + "/", {}}, trusting());
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().kind, WsErrorKind::Io);
  EXPECT_EQ(nobody.error().io_kind, WsIoKind::ConnectionRefused);
}

// A large message's read storage goes back once it is taken; the messages after it, small and
// large, still arrive whole and in order.
TEST(WebSocketBounds, MessagesOfEverySizeInTurnArriveWhole) {
  // The sizes alternate around the 256 KiB of read storage that is kept between messages: 3 MiB,
  // 300 KiB and 1 MiB lie above it, the last lies exactly on it, and the 0 checks that an empty
  // message still arrives as one.
  const std::size_t sizes[] = {10, 3u << 20, 5, 300u << 10, 0, 1u << 20, 7, 256u << 10};
  // Puts a marker in every 997th byte that depends on the message index and the position, so
  // swapped, repeated or shifted parts show up. For message 1, position 0 holds 'b' + 1 = 'c' and
  // position 997 holds 'b' + 998 % 20 = 't'.
  auto text_of = [](std::size_t i, std::size_t n) {
    std::string t(n, 'a');
    for (std::size_t k = 0; k < n; k += 997)
      t[k] = static_cast<char>('b' + (i + k) % 20);
    return t;
  };
  for (const bool tls : {false, true}) {
    FakeScript s;
    s.ws = [&](FakeWsPeer& peer, const RecordedRequest&) {
      for (std::size_t i = 0; i < std::size(sizes); ++i)
        peer.send_text(text_of(i, sizes[i]));
      peer.read();
    };
    FakeWebServer server(s, FakeServerOptions{.tls = tls});
    auto ws = WebSocket::connect(upgrade(server), trusting());
    ASSERT_TRUE(ws) << ws.error().text;
    ws->set_read_timeout(20s);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      auto m = ws->read();
      ASSERT_TRUE(m) << "tls=" << tls << " message " << i << ": " << m.error().text;
      EXPECT_EQ(m->kind, WsMessageKind::Text);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of payload; the
      // index and size name the message instead.
      EXPECT_TRUE(m->payload == text_of(i, sizes[i]))
          << "tls=" << tls << " message " << i << " of " << sizes[i] << " bytes";
    }
  }
}

// The limit is ours, with its own cause: over TLS Beast's close of an oversized message would
// leave only the close's error ("application data after close notify").
TEST(WebSocketBounds, AMessagePastSixteenMebibytesFailsWithItsSizeAndTheLimit) {
  for (const bool tls : {false, true}) {
    FakeScript s;
    s.ws = [](FakeWsPeer& peer, const RecordedRequest&) {
      // The first message is exactly 16 << 20 = 16777216 bytes and must pass; the second is 4096
      // bytes longer and must not.
      peer.send_text(std::string(std::size_t{16} << 20, 'a'));
      peer.send_text(std::string((std::size_t{16} << 20) + 4096, 'b'));
      peer.read();
    };
    FakeWebServer server(s, FakeServerOptions{.tls = tls});
    auto ws = WebSocket::connect(upgrade(server), trusting());
    ASSERT_TRUE(ws) << ws.error().text;
    ws->set_read_timeout(20s);
    auto first = ws->read();
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->payload.size(), std::size_t{16} << 20);
    auto second = ws->read();
    ASSERT_FALSE(second) << "tls=" << tls;
    EXPECT_EQ(second.error().kind, WsErrorKind::MessageTooLarge)
        << "tls=" << tls << " " << second.error().kind_name() << " " << second.error().text;
    EXPECT_STREQ(second.error().kind_name(), "MessageTooLarge");
    // The received count is the limit plus one, not the full size, because reading stops at the
    // first byte over the limit.
    EXPECT_EQ(second.error().text,
              "message too large: over the limit of 16777216 bytes (refused after 16777217 "
              "bytes of it)")
        << "tls=" << tls;
    // The rest of the message is still unread, so the connection cannot go on, and later calls
    // repeat the real cause instead of a plain "already closed".
    auto again = ws->read();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, WsErrorKind::MessageTooLarge) << "tls=" << tls;
  }
}

TEST(WebSocketBounds, APingFloodQueuesBoundedControlFrames) {
  FakeScript s;
  s.ws = [](FakeWsPeer& peer, const RecordedRequest&) {
    // Far more pings than the client queues at once. Those arriving while its queue is full are
    // not reported, yet the text after them must still be delivered.
    for (int i = 0; i < 1000; ++i) {
      peer.send_ping("p");
    }
    peer.send_text("after the flood");
    peer.read();
  };
  FakeWebServer server(s, FakeServerOptions{.tls = false});
  auto ws = WebSocket::connect(upgrade(server), trusting());
  ASSERT_TRUE(ws) << ws.error().text;
  ws->set_read_timeout(10s);
  int pings = 0;
  for (;;) {
    auto m = ws->read();
    ASSERT_TRUE(m) << m.error().text;
    if (m->payload == "after the flood") {
      break;
    }
    ++pings;
  }
  // The exact number depends on how many pings arrive between two reads, so the test checks just
  // that some were reported and none invented.
  EXPECT_GT(pings, 0);
  EXPECT_LE(pings, 1000);
}

// Holds a connection open without reading or writing until released (or a bound that only a
// hang reaches passes).
struct SilentPeer {
  std::mutex mu;
  std::condition_variable cv;
  // The flag is tested under the lock, so a release() that comes before hold() is remembered and
  // not waited for.
  bool released = false;

  // The bound of 60 seconds turns a lost release into a slow failure instead of a test that never
  // ends.
  void hold() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 60s, [&] { return released; });
  }
  // The flag is set under the lock and the notification sent after it, so the woken thread does
  // not run straight into a held mutex.
  void release() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
};

// Lets a held peer go when the case ends, however it ends, before its server joins it.
struct Releases {
  // Shared with the peer's lambda, so the mutex and condition variable outlive whichever side
  // finishes first.
  std::shared_ptr<SilentPeer> peer;
  ~Releases() { peer->release(); }
};

// A peer that answers pings keeps the connection however quiet it is; one that answers nothing
// fails it once the ping's deadline has passed, with a cause that says so. The answering peer
// gets a deadline that a busy machine's scheduling cannot reach, and is watched until it has
// answered twice; the silent one keeps the short deadline its failure text names.
TEST(WebSocketKeepAlive, APeerThatStopsAnsweringFailsTheConnection) {
  for (const bool tls : {false, true}) {
    for (const bool alive : {true, false}) {
      auto silent = std::make_shared<SilentPeer>();
      int pongs_seen = 0;
      FakeScript s;
      // Captures by value: the lambda runs on the server's thread and must not depend on locals of
      // this loop.
      s.ws = [silent, alive](FakeWsPeer& peer, const RecordedRequest&) {
        peer.send_text("first");
        if (!alive) {
          silent->hold();
          return;
        }
        auto go = peer.read();  // reading answers the client's pings
        if (go)
          peer.send_text("still here");
        peer.read();
      };
      FakeWebServer server(s, FakeServerOptions{.tls = tls});
      // Declared after the server and so destroyed before it, also when an ASSERT leaves early.
      // The other way round, the server would wait for a peer that is still held.
      const Releases releases{silent};
      WsConnectOptions options = trusting();
      options.ping_after_silence = alive ? 2s : 500ms;
      auto ws = WebSocket::connect(upgrade(server), options);
      ASSERT_TRUE(ws) << ws.error().text;
      // Short reads return control to the loop often, and each of them also drives the timers that
      // send the keep-alive pings.
      ws->set_read_timeout(100ms);
      auto first = ws->read();
      ASSERT_TRUE(first) << first.error().text;
      EXPECT_EQ(first->payload, "first");
      const std::string label = std::string(tls ? "tls" : "plain") + (alive ? " alive" : " silent");
      std::optional<WsError> failure;
      int idle = 0;
      // The loop ends on a failure, on two pongs or after 30 seconds, so neither case can spin for
      // ever.
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < until && !failure && pongs_seen < 2) {
        auto r = ws->read();
        if (r) {
          EXPECT_EQ(r->kind, WsMessageKind::Pong) << label;  // the answers to our pings
          ++pongs_seen;
        } else if (r.error().is_timeout()) {
          ++idle;
        } else {
          failure = r.error();
        }
      }
      // At least one read must have timed out first, which shows that a quiet spell alone does not
      // fail the connection.
      EXPECT_GT(idle, 0) << label;
      if (alive) {
        ASSERT_FALSE(failure) << label << ": " << failure->kind_name() << " " << failure->text;
        EXPECT_GE(pongs_seen, 2) << label;
        ASSERT_TRUE(ws->send(WsMessage::text("go"))) << label;
        ws->set_read_timeout(5s);
        std::optional<WsMessage> answer;
        // Pongs to further keep-alive pings may arrive before the text, so other kinds are
        // skipped. A failed read ends the loop and leaves the answer empty.
        while (auto r = ws->read()) {
          if (r->kind == WsMessageKind::Text) {
            answer = *r;
            break;
          }
        }
        ASSERT_TRUE(answer) << label;
        EXPECT_EQ(answer->payload, "still here") << label;
        EXPECT_TRUE(ws->close(std::nullopt)) << label;
      } else {
        ASSERT_TRUE(failure) << label;
        // The kind differs from Io and is not a time-out, so an owner that retries after read
        // time-outs does not go on with a dead connection.
        EXPECT_EQ(failure->kind, WsErrorKind::PeerSilent) << label << " " << failure->text;
        EXPECT_FALSE(failure->is_timeout()) << label;
        // The times follow from the option: a ping after 500 ms of silence and as long again for
        // an answer make 1 s.
        EXPECT_EQ(failure->text,
                  "the server stopped answering: nothing received for 1 s, not even a pong to "
                  "the ping sent after 500 ms of silence")
            << label;
        // The cause is kept, so send and read both report it, whichever comes next.
        auto sent = ws->send(WsMessage::text("late"));
        ASSERT_FALSE(sent) << label;
        EXPECT_EQ(sent.error().kind, WsErrorKind::PeerSilent) << label;
        auto later = ws->read();
        ASSERT_FALSE(later) << label;
        EXPECT_EQ(later.error().kind, WsErrorKind::PeerSilent) << label;
      }
    }
  }
}

}  // namespace
}  // namespace morvalen::net
