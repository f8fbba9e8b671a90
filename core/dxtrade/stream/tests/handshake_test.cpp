/*
 * Drives the real handshake against a fake DXtrade server that plays scripted WebSocket steps. The
 * tests cover the state and tracking id a handshake returns, the upgrade requests the server saw,
 * an early server close, and the log lines and errors of failed attempts. The wire log is a global
 * switch, so the tests set it themselves.
 */
#include "core/dxtrade/stream/handshake.hpp"

#include <gtest/gtest.h>

#include "core/dxtrade/session/tunables.hpp"
#include "core/dxtrade/stream/tests/stream_fixture.hpp"
#include "core/dxtrade/ws/tests/debug_capture.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace morvalen::dxtrade {
namespace {

using morvalen::testing::FakeDxtradeWorld;
using morvalen::testing::FakeWorldOptions;
using morvalen::testing::WsStep;
using namespace test;

HandshakeOptions options() {
  return {morvalen::testing::test_ca_file(), short_timings()};
}

// Drops the session requirement, so tests about the message exchange can connect without logging
// in first.
FakeWorldOptions open_world() {
  FakeWorldOptions o;
  o.require_session = false;
  return o;
}

TEST(Handshake, SeedsTheStateAndKeepsTheFirstTrackingIdAfterTheAccounts) {
  set_wire_log_enabled(false);
  FakeDxtradeWorld world(open_world());
  // The second tracking id arrives after the accounts, so the result must still hold the first
  // one. The position frame gives the handshake something to read past that point.
  world.add_stream({WsStep::send(frame({kTid1, accounts_message("A1")})),
                    WsStep::send(frame({kTid2, positions_message("A1", "AAPL", 5)})),
                    WsStep::hold()});
  auto r = dxtrade_ws_handshake(world.base_url(), "sid=1", std::nullopt, options());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->saw_accounts);
  EXPECT_EQ(r->tracking_id, kTid1);
  EXPECT_TRUE(r->state.connected);
  EXPECT_EQ(r->state.status, "Connected");
  EXPECT_EQ(r->state.current_account_id(), "A1");
  ASSERT_EQ(r->state.accounts.size(), 2u);
  // The socket still carries the handshake's time-out; dxtrade_start_event_stream sets the
  // stream's own later.
  EXPECT_EQ(r->ws.read_timeout(), short_timings().handshake_read_timeout);

  // Connects again with the id from the first connection, so the two recorded requests can be
  // compared.
  auto again = dxtrade_ws_handshake(world.base_url(), "", kTid1, options());
  ASSERT_TRUE(again);
  const auto ups = world.requests_to("/client/connector");
  ASSERT_EQ(ups.size(), 2u);
  const std::string host = "127.0.0.1:" + std::to_string(world.server().port());
  for (const auto& up : ups) {
    EXPECT_EQ(up.header_names(),
              (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                        "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
    EXPECT_EQ(up.header_values("Host"), std::vector<std::string>{host});
    EXPECT_EQ(up.header_values("Origin"), std::vector<std::string>{world.base_url()});
    const std::string key = up.header_values("Sec-WebSocket-Key").at(0);
    // The protocol asks for 16 bytes in base64: five groups of three give 20 characters, and the
    // one byte left gives two more and "==", 24 in total.
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(key.substr(22), "==");
  }
  EXPECT_EQ(ups[0].header_values("Cookie"), std::vector<std::string>{"sid=1"});
  // The key must be new for each connection.
  EXPECT_NE(ups[0].header_values("Sec-WebSocket-Key"), ups[1].header_values("Sec-WebSocket-Key"));
  // Searching backwards from position 0 finds only a match at the very start, so this is a prefix
  // test. No known id is sent as 0.
  EXPECT_EQ(ups[0].target.rfind("/client/connector?X-Atmosphere-tracking-id=0&", 0), 0u);
  EXPECT_EQ(ups[1].target.rfind("/client/connector?X-Atmosphere-tracking-id=" + kTid1 + "&", 0),
            0u);
}

TEST(Handshake, PhaseOneTakesEachNewTrackingId) {
  set_wire_log_enabled(false);
  FakeDxtradeWorld world(open_world());
  // Both ids come before the accounts, so the later one replaces the earlier.
  world.add_stream({WsStep::send(frame({kTid1})), WsStep::send(frame({kTid2})),
                    WsStep::send(frame({accounts_message("A1")})), WsStep::hold()});
  auto r = dxtrade_ws_handshake(world.base_url(), "", std::nullopt, options());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tracking_id, kTid2);
}

TEST(Handshake, ServerCloseOrSilenceStillConnectsWithoutAccounts) {
  set_wire_log_enabled(false);
  FakeDxtradeWorld world(open_world());
  world.add_stream(
      {WsStep::send(frame({positions_message("A1", "AAPL", 5)})), WsStep::close(1000, "bye")});
  HandshakeOptions long_phase_one = options();
  // With phase one stretched to 60 s, finishing in under 30 s shows that the close ended the wait
  // and not the timer.
  long_phase_one.timings.sync_phase_one = 60s;
  const auto start = std::chrono::steady_clock::now();
  auto closed = dxtrade_ws_handshake(world.base_url(), "", std::nullopt, long_phase_one);
  ASSERT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // well before phase one ends
  EXPECT_FALSE(closed->saw_accounts);
  EXPECT_TRUE(closed->state.connected);
  // The position may be buffered or already in the current list; the test requires only that it is
  // kept exactly once.
  EXPECT_EQ(closed->state.buffered_positions.size() + closed->state.positions.size(), 1u);
  EXPECT_EQ(closed->tracking_id, "");
}

TEST(Handshake, WireLinesAndFailures) {
  FakeDxtradeWorld world;  // upgrades need a session cookie: this one has none
  {
    set_wire_log_enabled(true);
    dxtrade::testing::DebugCapture capture;
    auto refused = dxtrade_ws_handshake(world.base_url(), "sid=zzz", "T-1", options());
    // Switched off before the first ASSERT, which leaves the test at once on failure and would
    // otherwise leave the log on for later tests.
    set_wire_log_enabled(false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::BrokerErrorKind::WebSocket);
    EXPECT_NE(refused.error().display().find("401"), std::string::npos)
        << refused.error().display();
    const auto lines = capture.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[ws/diag] handshake reusing tracking-id=T-1");
    const std::string host = "127.0.0.1:" + std::to_string(world.server().port());
    // The expected text stops where the key begins, because the key differs from run to run; the
    // closing bracket is checked separately.
    const std::string tx =
        "[wire/ws-handshake-tx] url=" +
        handshake_url("wss://127.0.0.1:" + std::to_string(world.server().port()), "T-1") +
        " headers=[Host=" + host + ", Cookie=<masked>, Origin=" + world.base_url() +
        ", Connection=Upgrade, Upgrade=websocket, Sec-WebSocket-Version=13, "
        "Sec-WebSocket-Key=";
    EXPECT_EQ(lines[1].substr(0, tx.size()), tx) << lines[1];
    EXPECT_EQ(lines[1].back(), ']');
  }
  // A line break in the cookie would start a second header line, so the handshake must fail while
  // building the request.
  auto bad = dxtrade_ws_handshake(world.base_url(), "a=1\r\nX: y", std::nullopt, options());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display().rfind("WebSocket error: Failed to build WS request: ", 0), 0u)
      << bad.error().display();
}

}  // namespace
}  // namespace morvalen::dxtrade
