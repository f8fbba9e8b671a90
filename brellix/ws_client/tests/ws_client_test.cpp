#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brellix/ws_client/ws_client.hpp"
#include "platform/rt/rt.hpp"
#include "testing/fake_depth/fake_ws_service.hpp"
#include "testing/fake_depth/log_capture.hpp"
#include "testing/fake_depth/log_line_fault.hpp"
#include "testing/fake_depth/msgpack_writer.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace brellix {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace rt = morvalen::rt;
namespace mt = morvalen::testing;

constexpr auto kWait = 10s;

std::string bytes(const std::vector<std::uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

template <class T>
std::optional<T> next(rt::Receiver<T>& rx) {
  auto r = rx.recv_for(kWait);
  if (!r)
    return std::nullopt;
  return std::move(*r);
}

// True when the stream ended rather than giving an item or running out of time.
template <class T>
bool ended(rt::Receiver<T>& rx) {
  auto r = rx.recv_for(kWait);
  return !r && r.error() == rt::RecvError::Closed;
}

// What the scripted service saw, across connections.
struct Seen {
  std::mutex m;
  std::vector<std::string> targets;
  std::vector<std::string> texts;
  std::string pong;
  void add_text(std::string s) {
    std::lock_guard lock(m);
    texts.push_back(std::move(s));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(m);
    return texts;
  }
};

// Holds a service script (a service that has hung: it neither reads nor writes, and keeps its
// socket) until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  bool wait() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 20s, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

class WsDepthClient : public ::testing::Test {
 protected:
  WsDepthOptions options() const {
    WsDepthOptions o;
    o.ca_file = mt::test_ca_file();
    o.reconnect_pause = 50ms;
    o.handshake_timeout = 20s;  // only a hang reaches it
    return o;
  }
  DepthClientHandle start(std::string url, std::optional<std::string> key, bool luld, bool is_l1,
                          WsDepthOptions o) {
    auto h =
        rt::spawn(runtime_, [&, url, key, luld, is_l1, o]() -> asio::awaitable<DepthClientHandle> {
          co_return start_ws_depth_client(url, "AAPL", key, luld, is_l1, stop_.rx, o);
        });
    auto r = h.wait_for(kWait);
    EXPECT_TRUE(r && *r);
    return std::move(**r);
  }
  void TearDown() override {
    stop_.tx.send(true);
    hung_.release();
  }

  Seen seen_;
  Gate hung_;
  mt::LogCapture logs_{{"brellix::ws_client"}};
  std::optional<mt::FakeWsService> service_;  // outlives the runtime's tasks
  rt::Runtime runtime_{rt::RuntimeOptions{2}};
  rt::Watch<bool> stop_{false};
};

TEST_F(WsDepthClient, SubscribeItemsCommandsAndKeepAlives) {
  service_.emplace(false, [this](mt::FakeDepthWsPeer& peer) {
    {
      std::lock_guard lock(seen_.m);
      seen_.targets.push_back(peer.target());
    }
    for (int i = 0; i < 2; ++i)
      if (auto m = peer.read())
        seen_.add_text(m->data);
    peer.send_binary(bytes(mt::depth_envelope(5, "AAPL", 1, 2, "ask", 10.6, 0)));
    peer.send_binary(bytes(mt::trade_envelope(9, "AAPL", "09:31:00", 10.6, 50)));
    peer.send_binary("\x01\x02");
    peer.send_text(R"({"type":"Status","text":"live"})");
    peer.send_text("{\"type\":\"Status\",\r\n\"x\":1}");  // line breaks between members
    peer.send_text("not json");
    peer.send_text(R"({"type":"Ping"})");
    peer.send_text(R"({"type":"ping"})");
    peer.ping("abc");
    while (auto m = peer.read()) {  // the pong, then the set-depth frame
      seen_.add_text(m->data);
      seen_.pong = peer.last_pong();
    }
  });
  auto h = start(service_->url(), std::string("a&b"), true, false, options());
  auto depth = next(h.depth_rx);
  ASSERT_TRUE(depth);
  EXPECT_EQ(*depth, (BookLevelUpdate{"", 10.6, 0, 1, BookSide::kAsk, BookOperation::kDelete}));
  auto trade = next(h.trades_rx);
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->time, "09:31:00");
  ASSERT_TRUE(logs_.wait_for("L2 WS unknown text message: {\"type\":\"ping\"}"));
  ASSERT_TRUE(h.command_tx.try_send(DepthCommand{15}));
  ASSERT_TRUE(logs_.wait_for("L2 WS: sent set_depth 15 for AAPL"));
  stop_.tx.send(true);
  ASSERT_TRUE(logs_.wait_for("L2 WS task: shutdown signal for AAPL, closing"));
  EXPECT_FALSE(next(h.trades_rx));  // the task has ended
  service_.reset();                 // joins the script once the close has reached it

  EXPECT_EQ(seen_.targets, (std::vector<std::string>{"/api/ws/l2?api_key=a%26b"}));
  EXPECT_EQ(seen_.all(),
            (std::vector<std::string>{R"({"action":"subscribe","symbol":"AAPL"})",
                                      R"({"action":"subscribe_luld","symbol":"AAPL"})",
                                      R"({"action":"pong"})",
                                      R"({"action":"set_depth","depth":15,"symbol":"AAPL"})"}));
  EXPECT_EQ(seen_.pong, "abc");
  EXPECT_EQ(logs_.count("warning|brellix::ws_client|L2 seq gap: 3 messages missed (last=5, got=9)"),
            1u);
  EXPECT_EQ(logs_.count("L2 WS status message: {\"type\":\"Status\",\"text\":\"live\"}"), 1u);
  EXPECT_EQ(logs_.count(R"(L2 WS status message: {"type":"Status",\r\n"x":1})"), 1u);
  EXPECT_EQ(logs_.count("Failed to decode msgpack L2 message: "), 1u);
  EXPECT_EQ(logs_.count("not json"), 0u);
  EXPECT_EQ(logs_.count("L2 WS connected, subscribed to AAPL (with LULD)"), 1u);
}

TEST_F(WsDepthClient, ReconnectsAfterTheServiceCloses) {
  service_.emplace(false, [](mt::FakeDepthWsPeer& peer) {
    (void)peer.read();
    peer.close();
  });
  auto h = start(service_->url(), std::nullopt, false, true, options());
  ASSERT_TRUE(logs_.wait_for("L1 WS connected, subscribed to AAPL", 2));
  EXPECT_GE(logs_.count("L2 WS disconnected for AAPL, reconnecting in"), 1u);
  EXPECT_TRUE(h.command_tx.valid());
}

// The refusal comes before any socket is opened: nothing is sent to the documentation address.
TEST_F(WsDepthClient, KeyNeverTravelsInClearOrIntoTheLog) {
  auto h = start("ws://192.0.2.1:9/api/ws/l2", std::string("s3cr3t"), false, false, options());
  ASSERT_TRUE(logs_.wait_for(
      "warning|brellix::ws_client|L2 WS connect refused (ws://192.0.2.1:9/api/ws/l2?api_key=***)",
      2));
  EXPECT_EQ(logs_.count("s3cr3t"), 0u);
  EXPECT_FALSE(h.connected->load());
}

TEST_F(WsDepthClient, TlsIsVerified) {
  service_.emplace(true, [this](mt::FakeDepthWsPeer& peer) {
    while (auto m = peer.read())
      seen_.add_text(m->data);
  });
  {
    auto h = start(service_->url(), std::string("key"), false, false, options());
    ASSERT_TRUE(logs_.wait_for("L2 WS connected, subscribed to AAPL"));
    stop_.tx.send(true);
    EXPECT_FALSE(next(h.depth_rx));
  }
  stop_ = rt::Watch<bool>(false);
  WsDepthOptions o = options();
  o.ca_file = "";  // the system's roots do not know the test CA
  auto h = start(service_->url(), std::string("key"), false, false, o);
  ASSERT_TRUE(logs_.wait_for("L2 WS connect failed (" + service_->url() + "?api_key=***): "));
  EXPECT_GE(logs_.count("certificate verify failed"), 1u);

  EXPECT_EQ(seen_.all().size(), 1u);
}

TEST_F(WsDepthClient, GoneReceiverEndsTheClientWithoutReconnect) {
  // The row goes out only once the receiver is gone: taken before, it would leave the client
  // nothing to find the receiver gone with.
  auto dropped = std::make_shared<Gate>();
  service_.emplace(false, [dropped](mt::FakeDepthWsPeer& peer) {
    (void)peer.read();
    dropped->wait();
    peer.send_binary(bytes(mt::depth_envelope(1, "AAPL", 0, 0, "bid", 1.0, 1)));
    while (peer.read()) {
    }
  });
  auto h = start(service_->url(), std::nullopt, false, false, options());
  h.depth_rx = ItemReceiver<BookLevelUpdate>();
  dropped->release();
  ASSERT_TRUE(logs_.wait_for("Receiver dropped, closing WS"));
  EXPECT_FALSE(next(h.trades_rx));
  EXPECT_EQ(service_->connections(), 1);
}

// A fault in the task ends it as a lost connection does, without a reconnect that would meet
// the fault again: the cause in the log, the flag cleared, the streams ended, the socket closed.
TEST_F(WsDepthClient, AFaultInTheTaskEndsItWithItsCause) {
  auto closed = std::make_shared<Gate>();
  service_.emplace(false, [closed](mt::FakeDepthWsPeer& peer) {
    while (peer.read()) {
    }
    closed->release();
  });
  mt::LogLineFault fault("brellix::ws_client", "WS connected, subscribed to", "injected fault");
  auto h = start(service_->url(), std::nullopt, false, false, options());
  EXPECT_TRUE(ended(h.depth_rx));
  EXPECT_TRUE(ended(h.trades_rx));
  EXPECT_FALSE(h.connected->load());
  EXPECT_TRUE(closed->wait());
  EXPECT_EQ(logs_.count("error|brellix::ws_client|L2 WS task failed for AAPL: injected fault"), 1u);
  EXPECT_EQ(logs_.count("reconnecting"), 0u);
  EXPECT_EQ(service_->connections(), 1);
}

// A service that hangs without closing is found out by the keep-alive ping.
TEST_F(WsDepthClient, AServiceThatStopsAnsweringIsALostConnection) {
  auto connection = std::make_shared<std::atomic<int>>(0);
  service_.emplace(false, [this, connection](mt::FakeDepthWsPeer& peer) {
    const int n = ++*connection;
    (void)peer.read();
    peer.send_binary(bytes(mt::depth_envelope(n, "AAPL", 0, 0, "bid", 1.0, 1)));
    if (n == 1) {
      hung_.wait();
      return;
    }
    while (peer.read()) {
    }
  });
  WsDepthOptions o = options();
  o.idle_timeout = 1s;
  auto h = start(service_->url(), std::nullopt, false, false, o);
  ASSERT_TRUE(next(h.depth_rx));
  ASSERT_TRUE(logs_.wait_for(
      "error|brellix::ws_client|L2 WS error: the depth service stopped answering: no reply to a "
      "ping within 500 ms"));
  ASSERT_TRUE(logs_.wait_for("L2 WS disconnected for AAPL, reconnecting in"));
  ASSERT_TRUE(next(h.depth_rx));  // from the next connection
  ASSERT_TRUE(logs_.wait_for("L2 WS connected, subscribed to AAPL", 2));
  hung_.release();
}

// One that is quiet but answers pings keeps its connection through several of them. Its pong
// deadline is one that a busy machine's scheduling cannot reach.
TEST_F(WsDepthClient, AQuietServiceThatAnswersPingsKeepsItsConnection) {
  struct Pings {
    std::mutex m;
    std::condition_variable cv;
    int seen = 0;
  };
  auto pings = std::make_shared<Pings>();
  service_.emplace(false, [pings](mt::FakeDepthWsPeer& peer) {
    peer.on_ping([pings] {
      {
        std::lock_guard lock(pings->m);
        ++pings->seen;
      }
      pings->cv.notify_all();
    });
    (void)peer.read();
    peer.send_binary(bytes(mt::depth_envelope(1, "AAPL", 0, 0, "bid", 1.0, 1)));
    while (peer.read()) {  // quiet, but reading answers the pings
    }
  });
  WsDepthOptions o = options();
  o.idle_timeout = 4s;
  auto h = start(service_->url(), std::nullopt, false, false, o);
  ASSERT_TRUE(next(h.depth_rx));
  {
    std::unique_lock lock(pings->m);
    ASSERT_TRUE(pings->cv.wait_for(lock, 60s, [&] { return pings->seen >= 2; }));
  }
  EXPECT_TRUE(h.connected->load());
  EXPECT_EQ(service_->connections(), 1);
  EXPECT_EQ(logs_.count("stopped answering"), 0u);
  EXPECT_EQ(logs_.count("reconnecting"), 0u);
}

TEST_F(WsDepthClient, AMessageOverTheLimitIsLoggedWithItsCause) {
  EXPECT_EQ(WsDepthOptions{}.max_message, 16u * 1024 * 1024);
  const std::string cause =
      "error|brellix::ws_client|L2 WS error: the depth service sent a message of at least "
      "65537 bytes, over the limit of 65536 bytes";
  std::size_t round = 0;
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    ++round;
    stop_ = rt::Watch<bool>(false);
    auto connection = std::make_shared<std::atomic<int>>(0);
    service_.emplace(tls, [connection](mt::FakeDepthWsPeer& peer) {
      (void)peer.read();
      if (++*connection == 1) {
        peer.send_binary(std::string(64 * 1024 + 1, 'x'));
        // More data behind it, as a busy service sends, before it sees the client go.
        peer.send_binary(bytes(mt::depth_envelope(1, "AAPL", 0, 0, "bid", 1.0, 1)));
      }
      while (peer.read()) {
      }
    });
    WsDepthOptions o = options();
    o.max_message = 64 * 1024;
    auto h = start(service_->url(), std::nullopt, false, false, o);
    ASSERT_TRUE(logs_.wait_for(cause, round)) << ::testing::PrintToString(logs_.lines());
    ASSERT_TRUE(logs_.wait_for("L2 WS connected, subscribed to AAPL", 2 * round));
    EXPECT_EQ(logs_.count("error|"), round);
    stop_.tx.send(true);
    EXPECT_FALSE(next(h.trades_rx));
    service_.reset();
  }
}

}  // namespace
}  // namespace brellix
