/*
 * Runs the real handshake and stream thread against a scripted fake server, then checks the events
 * delivered, the debug lines and what the server received. StreamWorld holds the server and cookie
 * jar, and its start() hands the handshake's socket to the thread. A test then reads events until
 * the channel closes, or drops the receiver to stop the thread itself. The reader is joined before
 * the exit lines are checked, because the thread writes them on its way out. Tunables are shared
 * by the whole process, so each test resets them first.
 */
#include "core/dxtrade/stream/stream_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/dxtrade/session/tunables.hpp"
#include "core/dxtrade/stream/handshake.hpp"
#include "core/dxtrade/stream/tests/stream_fixture.hpp"
#include "core/dxtrade/ws/tests/debug_capture.hpp"
#include "platform/net/http_agent.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace morvalen::dxtrade {
namespace {

using dxtrade::testing::DebugCapture;
using morvalen::testing::FakeDxtradeWorld;
using morvalen::testing::FakeWorldOptions;
using morvalen::testing::WsStep;
using namespace test;

// What the test sends on the connection once the handshake is back, before the stream thread
// takes it over.
constexpr const char* kHandshakeOver = "test: handshake over";

// The handshake takes the accounts; the rest waits for the word that the handshake is over, so
// all of it reaches the stream thread however late the handshake ends.
std::vector<WsStep> after_sync(std::vector<WsStep> rest) {
  // kTid1 goes first in the frame as the tracking id that the handshake gives back, and A1 as the
  // current account. The server then holds back `rest` until start() sends the agreed text.
  std::vector<WsStep> steps = {WsStep::send(frame({kTid1, accounts_message("A1")})),
                               WsStep::await_text(kHandshakeOver)};
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

// Owns one fake server with one scripted connection. It must outlive the stream, so tests declare
// it before calling start().
struct StreamWorld {
  explicit StreamWorld(std::vector<WsStep> steps, FakeWorldOptions o = open_options()) : world(o) {
    // Notes whether the script waits for the handshake word, so that start() sends it only then.
    // This has to precede the move below, which empties `steps`.
    for (const auto& step : steps)
      says_when_synced |= step.kind == WsStep::Kind::AwaitText && step.text == kHandshakeOver;
    world.add_stream(std::move(steps));
  }
  // Switches off the session requirement, so the fixed "sid=1" cookie is enough to connect.
  static FakeWorldOptions open_options() {
    FakeWorldOptions o;
    o.require_session = false;
    return o;
  }

  // Performs the handshake, releases the script if it is waiting, and starts the reader. The
  // returned stream has the event receiver and the thread to join.
  core::EventStream start(const DxTradeTimings& timings = short_timings()) {
    auto hs = dxtrade_ws_handshake(world.base_url(), "sid=1", std::nullopt,
                                   {morvalen::testing::test_ca_file(), timings});
    EXPECT_TRUE(hs) << hs.error().display();
    // Must go out before the socket is moved into the context; without it a script made by
    // after_sync would never get past its AwaitText step.
    if (says_when_synced) {
      EXPECT_TRUE(hs->ws.send(net::WsMessage::text(kHandshakeOver)));
    }
    // The context takes over the socket but shares the jar: cookies merged by the thread can be
    // read through the `jar` member afterwards.
    DxTradeStreamContext ctx{std::move(hs->ws),
                             DxTradeStreamSession{world.base_url(), "csrf-1", hs->tracking_id, jar,
                                                  SharedAccountId("A1")},
                             morvalen::testing::test_ca_file(), timings};
    return dxtrade_event_stream_starter(std::move(ctx)).start();
  }

  FakeDxtradeWorld world;
  DxTradeCookieJar jar{CookieMap{{"sid", "1"}}};
  bool says_when_synced = false;
};

// Zero turns the keep-alive, the HTTP refresh and the periodic line off, leaving a test only the
// activity it asks for.
void quiet_tunables() {
  set_wire_log_enabled(false);
  set_keepalive_secs(0);
  set_http_refresh_secs(0);
  set_periodic_log_secs(0);
}

// Every event until the stream ends (StreamIdle left out), bounded in time.
std::vector<core::BrokerEvent> drain_events(core::EventStream& s, std::size_t* idles = nullptr) {
  std::vector<core::BrokerEvent> out;
  // Bounds the whole drain, so a stream that never ends yields a failed comparison instead of a
  // hang.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    auto e = s.events.recv_for(1s);
    if (!e) {
      // Only a closed channel ends the loop; a second without an event is merely a timeout and
      // reading goes on.
      if (e.error() == rt::RecvError::Closed)
        break;
      continue;
    }
    if (std::holds_alternative<core::broker_event::StreamIdle>(*e)) {
      if (idles)
        ++*idles;
      continue;
    }
    out.push_back(std::move(*e));
  }
  return out;
}

// Compares the beginning only, because ages and durations later in a line vary from run to run.
bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::vector<std::string> names(const std::vector<core::BrokerEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    out.emplace_back(core::broker_event_name(e));
  return out;
}

TEST(StreamThread, EventsInOrderThenServerCloseEndsTheStream) {
  quiet_tunables();
  // The 1500 ms pause is ten times the 150 ms read timeout, which leaves ample room for at least
  // one StreamIdle before the close.
  StreamWorld w(after_sync(
      {WsStep::send(frame({positions_message("A1", "AAPL", 5), positions_message("A1", "MSFT", 2),
                           R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A1"}})"})),
       WsStep::wait(1500ms), WsStep::close(1000, "bye")}));
  DebugCapture capture;
  // Needed for the [wire/ws-tx] line expected at the end of `tail`.
  set_wire_log_enabled(true);
  auto stream = w.start();
  std::size_t idles = 0;
  auto events = drain_events(stream, &idles);
  // After this the thread has written its last line, so the capture is complete.
  stream.reader.join();
  set_wire_log_enabled(false);
  EXPECT_EQ(names(events), (std::vector<std::string>{"Positions", "Positions", "AccountSwitched"}));
  const auto& first = std::get<core::broker_event::Positions>(events[0]);
  EXPECT_EQ(first.account_id, "A1");
  EXPECT_EQ(first.positions.at(0).symbol, "AAPL");
  EXPECT_EQ(std::get<core::broker_event::Positions>(events[1]).positions.at(0).symbol, "MSFT");
  EXPECT_GE(idles, 1u);  // the pause before the close

  const auto lines = capture.lines();
  EXPECT_TRUE(has_line(lines,
                       "[ws/diag] stream START keepalive_secs=DISABLED "
                       "http_refresh_secs=DISABLED periodic_log_secs=0"));
  const std::vector<std::string> tail = {
      "[ws/diag] DISCONNECT_CAUSE=server_close_frame code=Normal reason=bye",
      "[ws/diag] DISCONNECT_SERVER_CLOSE session_age=",
      "[ws/diag] stream EXIT reason=server_close_frame session_age=",
      "[wire/ws-tx] opcode=Close len=0 local_initiated reason=stream_exit/server_close_frame"};
  // Finds the cause line; the other three must follow it directly, in this order.
  auto at = std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(tail[0], 0) == 0; });
  ASSERT_NE(at, lines.end());
  // Guards the indexing of at[0] to at[3] below.
  ASSERT_GE(lines.end() - at, 4);
  for (std::size_t i = 0; i < tail.size(); ++i)
    EXPECT_EQ(at[i].rfind(tail[i], 0), 0u) << at[i];
  // Three messages of one frame: three counted, the frame's bytes once, two gaps under 1 s.
  EXPECT_NE(at[1].find(" msgs=3 "), std::string::npos) << at[1];
  EXPECT_NE(at[1].find("top_types=[Positions=2,AccountSwitched=1]"), std::string::npos) << at[1];
}

TEST(StreamThread, DroppedConnectionEndsTheStreamThroughTheReadError) {
  quiet_tunables();
  // The positions go out just before the drop, so the test also shows that an event already sent
  // is still delivered.
  StreamWorld w(
      after_sync({WsStep::send(frame({positions_message("A1", "AAPL", 5)})), WsStep::drop()}));
  DebugCapture capture;
  auto stream = w.start();
  auto events = drain_events(stream);
  stream.reader.join();
  EXPECT_EQ(names(events), std::vector<std::string>{"Positions"});
  const auto lines = capture.lines();
  // The category is left open, as the error reported for a dropped connection can differ between
  // systems.
  EXPECT_TRUE(has_line(lines, "[ws/diag] DISCONNECT_CAUSE=read_error category=")) << lines.size();
  EXPECT_TRUE(has_line(lines, "[ws/diag] DISCONNECT_READ_ERR session_age="));
  EXPECT_TRUE(has_line(lines, "[ws/diag] stream EXIT reason=read_error session_age="));
}

TEST(StreamThread, DroppedReceiverEndsTheThreadAtTheNextIdle) {
  quiet_tunables();
  StreamWorld w(after_sync({WsStep::hold()}));
  DebugCapture capture;
  auto stream = w.start();
  // The first idle proves that the thread is in its read loop before the receiver is taken away.
  auto idle = stream.events.recv_for(30s);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(std::holds_alternative<core::broker_event::StreamIdle>(*idle));
  { auto gone = std::move(stream.events); }
  // Returns because the thread tries to send the next StreamIdle after a quiet read, finds the
  // channel gone and stops.
  stream.reader.join();
  const auto lines = capture.lines();
  EXPECT_TRUE(has_line(lines, "[ws/diag] CHANNEL_DISCONNECTED_ON_TIMEOUT session_age="));
  // Leaving because nobody listens is a separate way out, which does not write the usual EXIT
  // line.
  EXPECT_FALSE(has_line(lines, "[ws/diag] stream EXIT"));
  // The fake saw the client's close.
  EXPECT_TRUE(w.world.wait_for_frames(
      0, [](const auto&) { return true; }, 30s));
}

// A server that stops answering (no byte either way, no close) ends the stream through the
// read-error exit with a cause that says so; one that is quiet but answers the pings keeps it,
// each quiet read still a StreamIdle.
TEST(StreamThread, AServerThatStopsAnsweringEndsTheStream) {
  for (const bool alive : {true, false}) {
    quiet_tunables();
    const auto silence = alive ? WsStep::hold() : WsStep::wait(5s);  // a pause reads nothing
    // Built without after_sync: there is no AwaitText step, so start() sends no text and the
    // server's silence begins right after the accounts.
    StreamWorld w({WsStep::send(frame({kTid1, accounts_message("A1")})), silence});
    DxTradeTimings timings = short_timings();
    // The live server's pong has as long as a busy machine may need; it is watched over more
    // than two deadlines. The silent one is seen well before its pause ends.
    timings.ping_after_silence = alive ? 2000ms : 500ms;
    DebugCapture capture;
    auto stream = w.start(timings);
    std::size_t idles = 0;
    std::optional<rt::RecvError> ended;
    // Live: 9 s covers two full rounds of 2 s silence plus 2 s waiting for the pong. Silent: the
    // end is due after about 500 + 500 ms, and watching for 4.5 s stops before the 5 s pause is
    // over.
    const auto until = std::chrono::steady_clock::now() + (alive ? 9000ms : 4500ms);
    while (std::chrono::steady_clock::now() < until && !ended) {
      // Short waits keep the loop close to its deadline; a timeout here is neither an idle nor an
      // end.
      auto e = stream.events.recv_for(100ms);
      if (!e && e.error() == rt::RecvError::Closed)
        ended = e.error();
      else if (e && std::holds_alternative<core::broker_event::StreamIdle>(*e))
        ++idles;
    }
    EXPECT_GT(idles, 0u) << "alive=" << alive;
    // The 1 s in the text is twice ping_after_silence: 500 ms until the ping and 500 ms for an
    // answer.
    const std::string cause =
        "[ws/diag] DISCONNECT_CAUSE=read_error category=PeerSilent err=the server stopped "
        "answering: nothing received for 1 s, not even a pong to the ping sent after 500 ms of "
        "silence";
    if (alive) {
      // The stream is still running here, so the receiver has to be dropped before join() can
      // return.
      EXPECT_FALSE(ended) << "a quiet server that answers pings keeps the stream";
      { auto gone = std::move(stream.events); }
      stream.reader.join();
      EXPECT_FALSE(has_line(capture.lines(), "[ws/diag] DISCONNECT_CAUSE="));
    } else {
      // Closed by itself, so the thread can be joined without dropping the receiver.
      EXPECT_TRUE(ended) << "the stream ended before the server's pause did";
      stream.reader.join();
      const auto lines = capture.lines();
      EXPECT_TRUE(has_line(lines, cause)) << lines.size();
      EXPECT_TRUE(has_line(lines, "[ws/diag] DISCONNECT_READ_ERR session_age="));
      EXPECT_TRUE(has_line(lines, "[ws/diag] stream EXIT reason=read_error session_age="));
    }
  }
}

TEST(StreamThread, PingKeepAliveRefreshAndStatistics) {
  quiet_tunables();
  StreamWorld w(after_sync({WsStep::ping("p1"), WsStep::hold()}));
  DebugCapture capture;
  // Set before start(), with one second for each, so that the three periodic jobs run within a
  // short test.
  set_keepalive_secs(1);
  set_periodic_log_secs(1);
  set_http_refresh_secs(1);
  auto stream = w.start();
  // The keep-alive is visible to the server as a text frame "X"; waiting for it avoids a fixed
  // sleep.
  ASSERT_TRUE(w.world.wait_for_frames(
      0, [](const auto& f) { return std::count(f.begin(), f.end(), "X") >= 1; }, 30s));
  ASSERT_TRUE(w.world.server().wait_for_requests(3, 30s));  // upgrade, refresh, ...
  { auto gone = std::move(stream.events); }
  stream.reader.join();
  // Restores the shared settings before the assertions, since an ASSERT that fails leaves the
  // function at once.
  quiet_tunables();

  const auto refreshes = w.world.requests_to("/api/users/settings");
  ASSERT_GE(refreshes.size(), 1u);
  // The server's port is known only at run time, so the expected Host value is put together here.
  const std::string host = "127.0.0.1:" + std::to_string(w.world.server().port());
  const morvalen::testing::FakeHeaders expected = {{"Host", host},
                                                   {"User-Agent", net::kBrowserUserAgent},
                                                   {"Accept", "application/json"},
                                                   {"X-Requested-With", "XMLHttpRequest"},
                                                   {"X-CSRF-Token", "csrf-1"},
                                                   {"X-Atmosphere-tracking-id", kTid1},
                                                   {"Cookie", "sid=1"},
                                                   {"Sec-Fetch-Dest", "empty"},
                                                   {"Sec-Fetch-Mode", "cors"},
                                                   {"Sec-Fetch-Site", "same-origin"}};
  EXPECT_EQ(refreshes[0].method, "GET");
  // Compares the whole header list, so an extra or missing header fails too. The CSRF token,
  // tracking id and cookie are the values start() passed to the thread.
  EXPECT_EQ(refreshes[0].headers, expected);
  EXPECT_EQ(w.jar.snapshot().count("REFRESH"), 1u);  // the answer's cookie reached the jar

  const auto lines = capture.lines();
  EXPECT_TRUE(has_line(lines, "[ws/diag] WS_PING received ping#1 session_age=0s pong_sent=true"));
  // The script sends one ping, so a second pong would mean that two layers had both answered it.
  EXPECT_EQ(w.world.client_pongs(0), std::vector<std::string>{"p1"});  // one pong for the ping
  // No X went out before this one, hence -1s for the elapsed time.
  EXPECT_TRUE(has_line(lines,
                       "[ws/diag] keepalive X sent session_age=1s elapsed_since_last_X=-1s "
                       "total_X=1"));
  EXPECT_TRUE(has_line(lines, "[ws] HTTP session refresh: 1 Set-Cookie headers merged"));
  EXPECT_TRUE(has_line(lines, "[ws] HTTP session refresh OK (status=200)"));
  // The age is 0s because the refresh clock starts refresh_head_start (15 s) in the past, so with
  // a 1 s interval the first refresh is due at once.
  EXPECT_TRUE(has_line(lines, "[ws/diag] http_refresh complete session_age=0s elapsed_ms="));
  EXPECT_TRUE(has_line(lines, "[ws/diag] PERIODIC session_age=1s"));
}

TEST(StreamThread, RefusedRefreshIsWrittenAndTheStreamGoesOn) {
  quiet_tunables();
  FakeWorldOptions o = StreamWorld::open_options();
  // Makes the fake answer the refresh request with 401 while the stream itself stays open.
  o.settings_get_status = 401;
  StreamWorld w(after_sync({WsStep::hold()}), o);
  DebugCapture capture;
  set_http_refresh_secs(1);
  auto stream = w.start();
  // The upgrade is the first request and the refresh the second.
  ASSERT_TRUE(w.world.server().wait_for_requests(2, 30s));
  auto idle = stream.events.recv_for(30s);  // still running
  EXPECT_TRUE(idle);
  { auto gone = std::move(stream.events); }
  stream.reader.join();
  quiet_tunables();
  // The cookies of a refused answer are merged all the same, which the end of this line records.
  EXPECT_TRUE(has_line(capture.lines(),
                       "[ws] HTTP session refresh FAILED: HTTP 401 (cookies updated: true)"));
}

}  // namespace
}  // namespace morvalen::dxtrade
