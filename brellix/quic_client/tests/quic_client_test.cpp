#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "brellix/quic_client/depth_tool_config.hpp"
#include "brellix/quic_client/quic_client.hpp"
#include "platform/rt/rt.hpp"
#include "testing/fake_depth/fake_quic_service.hpp"
#include "testing/fake_depth/log_capture.hpp"
#include "testing/fake_depth/log_line_fault.hpp"
#include "testing/fake_depth/msgpack_writer.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace brellix {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace quic = morvalen::quic;
namespace rt = morvalen::rt;
namespace mt = morvalen::testing;

constexpr auto kWait = 10s;

// What the scripted service saw on one connection.
struct Seen {
  bool accepted = false;
  std::vector<std::string> lines;
  std::optional<std::string> close_reason;
};

class QuicDepthClient : public ::testing::Test {
 protected:
  QuicDepthOptions options() const {
    QuicDepthOptions o;
    o.ca_file = mt::test_ca_file();
    o.reconnect_pause = 50ms;
    o.reply_timeout = 20s;  // every reply comes; only a hang reaches it
    o.frame_timeout = 300ms;
    return o;
  }

  // Starts the client from a runtime task, as the connects do.
  DepthClientHandle start(std::optional<std::string> key, bool luld, bool is_l1,
                          QuicDepthOptions o) {
    auto h = rt::spawn(runtime_, [&, key, luld, is_l1, o]() -> asio::awaitable<DepthClientHandle> {
      co_return start_quic_depth_client(service_.url(), "AAPL", key, luld, is_l1, stop_.rx, o);
    });
    auto r = h.wait_for(kWait);
    EXPECT_TRUE(r && *r);
    return std::move(**r);
  }

  // One scripted connection of the service; the script gets the connection and its control
  // stream (after reading `lines_before` lines).
  using Script = std::function<asio::awaitable<void>(quic::Connection, quic::Stream, Seen&)>;
  asio::awaitable<Seen> serve_one(std::string reply, std::size_t lines_before, Script script) {
    Seen seen;
    auto conn = co_await service_.accept();
    if (!conn)
      co_return seen;
    seen.accepted = true;
    auto control = co_await conn->incoming_bidi().accept();
    if (!control)
      co_return seen;
    if (auto first = co_await mt::read_line(*control))
      seen.lines.push_back(*first);
    std::string out = reply + "\n";
    (void)co_await mt::write_text(*control, out);
    for (std::size_t i = 1; i < lines_before; ++i)
      if (auto l = co_await mt::read_line(*control))
        seen.lines.push_back(*l);
    co_await script(*conn, *control, seen);
    seen.close_reason = conn->close_reason();
    co_return seen;
  }

  // Runs one scripted connection on the runtime.
  rt::JoinHandle<Seen> serve(std::string reply, std::size_t lines_before, Script script) {
    return rt::spawn(runtime_, [this, reply, lines_before, script]() -> asio::awaitable<Seen> {
      co_return co_await serve_one(reply, lines_before, script);
    });
  }

  // Runs the scripts on the client's connections in turn, from one task: the next connection
  // is taken as soon as a script ends, not after a round trip through the test's thread. A
  // connection that ended before the client had sent its lines (on a busy machine the client's
  // idle time-out can end one before it is answered) leaves its script for the next.
  rt::JoinHandle<std::vector<Seen>> serve_in_turn(std::string reply, std::size_t lines_before,
                                                  std::vector<Script> scripts) {
    return rt::spawn(runtime_,
                     [this, reply, lines_before, scripts]() -> asio::awaitable<std::vector<Seen>> {
                       std::vector<Seen> all;
                       for (const Script& script : scripts) {
                         Seen seen = co_await serve_one(reply, lines_before, script);
                         while (seen.accepted && seen.lines.size() < lines_before)
                           seen = co_await serve_one(reply, lines_before, script);
                         all.push_back(std::move(seen));
                       }
                       co_return all;
                     });
  }

  // A script still running at the bound is stopped and waited for: it uses the service.
  Seen finish(rt::JoinHandle<Seen>& h) {
    auto r = h.wait_for(kWait);
    if (!r) {
      h.abort();
      r = h.wait();
    }
    EXPECT_TRUE(*r) << "service script did not finish";
    return *r ? std::move(**r) : Seen{};
  }

  mt::LogCapture logs_{{"brellix::quic_client"}};
  rt::Runtime runtime_{rt::RuntimeOptions{2}};
  mt::FakeQuicService service_{runtime_, kDepthServiceAlpn};
  rt::Watch<bool> stop_{false};
};

template <class T>
std::optional<T> next(rt::Receiver<T>& rx) {
  auto r = rx.recv_for(kWait);
  if (!r)
    return std::nullopt;
  return std::move(*r);
}

TEST_F(QuicDepthClient, AuthSubscribeItemsAndSetDepth) {
  auto service =
      serve(R"({"status":"ok"})", 3,
            [](quic::Connection conn, quic::Stream control, Seen& seen) -> asio::awaitable<void> {
              auto d = mt::depth_envelope(4, "AAPL", 2, 0, "bid", 10.5, 300, "NSDQ");
              auto t = mt::trade_envelope(5, "AAPL", "09:30:00", 10.55, 100);
              auto v = mt::volume_envelope(9, "AAPL", 5000.0, 10.4);
              mt::send_datagram(conn, d);
              mt::send_datagram(conn, t);
              (void)co_await mt::send_frame(conn, v);
              if (auto l = co_await mt::read_line(control))
                seen.lines.push_back(*l);
              co_await conn.wait_closed();
            });
  auto h = start(std::string("k\"ey"), true, false, options());
  auto depth = next(h.depth_rx);
  ASSERT_TRUE(depth);
  EXPECT_EQ(*depth,
            (BookLevelUpdate{"NSDQ", 10.5, 300, 2, BookSide::kBid, BookOperation::kInsert}));
  auto trade = next(h.trades_rx);
  ASSERT_TRUE(trade);
  EXPECT_EQ(*trade, (TradePrint{"09:30:00", "", 10.55, 100}));
  auto volume = next(h.volume_rx);
  ASSERT_TRUE(volume);
  EXPECT_EQ(*volume, (VolumeUpdate{5000.0, 10.4}));
  EXPECT_TRUE(h.connected->load());
  ASSERT_TRUE(h.command_tx.try_send(DepthCommand{15}));
  ASSERT_TRUE(logs_.wait_for("sent set_depth 15 for AAPL"));
  stop_.tx.send(true);
  Seen seen = finish(service);
  EXPECT_EQ(seen.lines,
            (std::vector<std::string>{R"({"action":"auth","api_key":"k\"ey"})",
                                      R"({"action":"subscribe","symbol":"AAPL"})",
                                      R"({"action":"subscribe_luld","symbol":"AAPL"})",
                                      R"({"action":"set_depth","symbol":"AAPL","depth":15})"}));
  EXPECT_EQ(seen.close_reason, "closed by peer: application error 0: shutdown");
  EXPECT_EQ(logs_.count("L2 QUIC seq gap: 3 messages missed (last=5, got=9)"), 1u);
  EXPECT_EQ(logs_.count("info|brellix::quic_client|L2 QUIC: authenticated and subscribed to "
                        "AAPL (with LULD)"),
            1u);
  // The task has ended: the channels report their end.
  EXPECT_FALSE(next(h.trades_rx));
}

// Depth rows go on a burst at a time: more than the depth channel holds still arrive, each once
// and in the order sent, with the messages of other kinds between them routed too.
TEST_F(QuicDepthClient, BurstsOfDepthRowsArriveInOrderBeyondTheChannelsRoom) {
  constexpr std::int64_t kRows = 1500;  // past the depth channel's 1,000
  auto service = serve(R"({"status":"ok"})", 2,
                       [](quic::Connection conn, quic::Stream, Seen&) -> asio::awaitable<void> {
                         asio::steady_timer pause(co_await asio::this_coro::executor);
                         std::uint64_t seq = 0;
                         for (std::int64_t i = 1; i <= kRows; ++i) {
                           auto d =
                               mt::depth_envelope(++seq, "AAPL", static_cast<std::int32_t>(i % 10),
                                                  1, "ask", 20.0, i, "ARCA");
                           while (!mt::send_datagram(conn, d)) {
                             pause.expires_after(1ms);
                             co_await pause.async_wait(asio::use_awaitable);
                           }
                           if (i == kRows / 2) {
                             auto t = mt::trade_envelope(++seq, "AAPL", "09:30:01", 20.0, 7);
                             mt::send_datagram(conn, t);
                           }
                         }
                         co_await conn.wait_closed();
                       });
  auto h = start(std::nullopt, false, false, options());
  ASSERT_TRUE(next(h.trades_rx));
  // Left unread until the trade is through, so the client has had to wait for room.
  for (std::int64_t i = 1; i <= kRows; ++i) {
    auto row = next(h.depth_rx);
    ASSERT_TRUE(row) << "row " << i;
    ASSERT_EQ(row->size, i);
    EXPECT_EQ(row->operation, BookOperation::kUpdate);
  }
  EXPECT_EQ(h.depth_rx.try_recv().error(), rt::RecvError::Empty);
  stop_.tx.send(true);
  (void)finish(service);
  EXPECT_EQ(logs_.count("seq gap"), 0u);
}

// A fault in the task ends it as a lost connection does, without a reconnect that would meet
// the fault again: the cause in the log, the flag cleared, the streams ended, the connection
// closed.
TEST_F(QuicDepthClient, AFaultInTheTaskEndsItWithItsCause) {
  auto idle = [](quic::Connection conn, quic::Stream, Seen&) -> asio::awaitable<void> {
    co_await conn.wait_closed();
  };
  auto first = serve(R"({"status":"ok"})", 2, idle);
  mt::LogLineFault fault("brellix::quic_client", "QUIC: authenticated and subscribed to",
                         "injected fault");
  auto h = start(std::nullopt, false, false, options());
  // The script ends once the client's connection closes.
  EXPECT_TRUE(finish(first).accepted);
  auto depth = h.depth_rx.recv_for(kWait);
  EXPECT_TRUE(!depth && depth.error() == rt::RecvError::Closed);
  EXPECT_FALSE(h.connected->load());
  EXPECT_EQ(logs_.count("error|brellix::quic_client|L2 QUIC task failed for AAPL: injected fault"),
            1u);
  EXPECT_EQ(logs_.count("reconnecting"), 0u);
}

TEST_F(QuicDepthClient, RefusedAuthIsRetriedAndTheKeyNeverLogged) {
  auto idle = [](quic::Connection conn, quic::Stream, Seen&) -> asio::awaitable<void> {
    co_await conn.wait_closed();
  };
  // Holds the marker but says no; the key it echoes must not reach the log.
  auto first = serve(R"({"status":"ok","ok":false,"key":"s3cr3t"})", 1, idle);
  auto h = start(std::string("s3cr3t"), false, true, options());
  Seen seen = finish(first);
  ASSERT_TRUE(logs_.wait_for("QUIC auth failed: "));
  EXPECT_EQ(logs_.count("s3cr3t"), 0u);
  EXPECT_FALSE(h.connected->load());
  // The next attempt comes after the pause, and a plain "ok" reply is accepted.
  auto second = serve(R"({"status":"ok"})", 2, idle);
  ASSERT_TRUE(logs_.wait_for("L1 QUIC: authenticated and subscribed to AAPL"));
  stop_.tx.send(true);
  Seen again = finish(second);
  EXPECT_EQ(again.lines,
            (std::vector<std::string>{R"({"action":"auth","api_key":"s3cr3t"})",
                                      R"({"action":"subscribe_l1","symbol":"AAPL"})"}));
}

// The service's reply and close reason reach the log with their control characters escaped.
TEST_F(QuicDepthClient, ServerTextInLogLinesIsEscaped) {
  auto idle = [](quic::Connection conn, quic::Stream, Seen&) -> asio::awaitable<void> {
    co_await conn.wait_closed();
  };
  auto refused = serve("no\x1b[31m\r\x07way", 1, idle);
  auto h = start(std::nullopt, false, false, options());
  finish(refused);
  ASSERT_TRUE(logs_.wait_for(
      "L2 QUIC connection error for AAPL: QUIC auth failed: no\\u001b[31m\\r\\u0007way"));
  auto closes = serve(R"({"status":"ok"})", 2,
                      [](quic::Connection conn, quic::Stream, Seen&) -> asio::awaitable<void> {
                        conn.close(0, "bye\x1b[2J\n");
                        co_return;
                      });
  finish(closes);
  ASSERT_TRUE(logs_.wait_for(
      "QUIC datagram read error: closed by peer: application error 0: bye\\u001b[2J\\n"));
  stop_.tx.send(true);
  EXPECT_EQ(logs_.count("\x1b"), 0u);
  EXPECT_EQ(logs_.count("\x07"), 0u);
}

TEST_F(QuicDepthClient, ReconnectsAfterCloseAndAfterSilence) {
  QuicDepthOptions o = options();
  o.idle_timeout = 300ms;
  // A connection that waits for its script past the idle time-out ends before it is answered:
  // the service takes each connection as soon as the script before has ended.
  auto closes = [](quic::Connection conn, quic::Stream, Seen&) -> asio::awaitable<void> {
    conn.close(0, "bye");
    co_return;
  };
  // The second connection stays silent until the client's idle time-out ends it.
  auto silent = [](quic::Connection conn, quic::Stream, Seen&) -> asio::awaitable<void> {
    co_await conn.wait_closed();
  };
  auto service = serve_in_turn(R"({"status":"ok"})", 2, {closes, silent, silent});
  auto h = start(std::nullopt, false, false, o);
  ASSERT_TRUE(logs_.wait_for("authenticated and subscribed to AAPL", 3));
  stop_.tx.send(true);
  auto r = service.wait_for(kWait);
  if (!r) {
    service.abort();
    r = service.wait();
  }
  ASSERT_TRUE(*r) << "service scripts did not finish";
  const std::vector<Seen>& seen = **r;
  ASSERT_EQ(seen.size(), 3u);
  ASSERT_FALSE(seen[1].lines.empty());
  EXPECT_EQ(seen[1].lines[0], R"({"action":"auth","api_key":""})");
  EXPECT_GE(logs_.count("QUIC datagram read error: closed by peer: application error 0: bye"), 1u);
  EXPECT_GE(logs_.count("QUIC datagram read error: connection timed out (idle)"), 1u);
  EXPECT_GE(logs_.count("L2 QUIC disconnected for AAPL, reconnecting in"), 2u);
}

TEST_F(QuicDepthClient, BadFramesAndDatagramsAreDroppedAndTheConnectionStays) {
  auto service =
      serve(R"({"status":"ok"})", 2,
            [](quic::Connection conn, quic::Stream, Seen&) -> asio::awaitable<void> {
              std::vector<std::uint8_t> junk{0x01, 0x02, 0x03};
              (void)co_await mt::send_frame(conn, {}, 1'000'001);  // too large: refused unread
              (void)co_await mt::send_frame(conn, junk, 100);      // ends inside its payload
              (void)co_await mt::send_frame(conn, junk);           // not an envelope
              mt::send_datagram(conn, junk);                       // not an envelope either
              auto s = co_await conn.open_uni();                   // never completes its frame
              (void)co_await s->write_all(std::string_view("\x00\x00", 2));
              auto t = mt::trade_envelope(1, "AAPL", "10:00:00", 1.0, 1);
              mt::send_datagram(conn, t);
              co_await conn.wait_closed();
            });
  auto h = start(std::nullopt, false, false, options());
  auto trade = next(h.trades_rx);
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->time, "10:00:00");
  EXPECT_TRUE(logs_.wait_for("QUIC reliable stream payload too large: 1000001 bytes"));
  EXPECT_TRUE(logs_.wait_for("Failed to decode QUIC stream payload: "));
  EXPECT_TRUE(logs_.wait_for("Failed to decode QUIC datagram: "));
  EXPECT_TRUE(logs_.wait_for("QUIC stream frame not complete within 300 ms, dropped"));
  EXPECT_EQ(logs_.count("reconnecting"), 0u);
  stop_.tx.send(true);
  finish(service);
}

TEST_F(QuicDepthClient, UnverifiedServerIsRefused) {
  QuicDepthOptions o = options();
  o.ca_file = "";  // the system's roots do not know the test CA
  auto h = start(std::string("key"), false, false, o);
  ASSERT_TRUE(
      logs_.wait_for("warning|brellix::quic_client|L2 QUIC connection error for AAPL: "
                     "TLS certificate verification failed"));
  EXPECT_FALSE(h.connected->load());
  stop_.tx.send(true);
  EXPECT_FALSE(next(h.depth_rx));  // the task ends on the signal
}

TEST_F(QuicDepthClient, ConfigDefaults) {
  DepthToolConfig c = depth_config_default();
  EXPECT_EQ(c.quic_url, "quic://depth-service.invalid:4433");
  EXPECT_EQ(c.ws_url, "wss://depth-service.invalid/api/ws/l2");
  EXPECT_EQ(c.client_id, 1100u);
  EXPECT_EQ(c.depth_rows, 10u);
  EXPECT_FALSE(c.ibkr_host);
  EXPECT_FALSE(c.ibkr_port);
}

}  // namespace
}  // namespace brellix
