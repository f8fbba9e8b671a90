/*
 * Runs the blocking connect against a fake DXtrade server and checks both sides of it: the
 * requests and frames the server recorded, and the state, broker and saved session the client ends
 * up with. A test scripts one or more stream connections, calls dxtrade_connect and then compares.
 * Tests of reuse connect twice to the same world and look at the requests of the second connect.
 * The saved session is process-wide, so it is what links one connect to the next. Two plain tests
 * at the end cover the URL and route-setting helpers without a server.
 */
#include "core/dxtrade/broker/connect.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/dxtrade/broker/dxtrade_broker.hpp"
#include "core/dxtrade/broker/tests/connect_fixture.hpp"
#include "core/dxtrade/ws/tests/debug_capture.hpp"
#include "core/state/app_state_json.hpp"

namespace morvalen::dxtrade {
namespace {

using dxtrade::testing::DebugCapture;
using morvalen::testing::FakeDxtradeWorld;
using morvalen::testing::FakeHttpResponse;
using morvalen::testing::FakeWorldOptions;
using morvalen::testing::RecordedRequest;
using morvalen::testing::WsStep;
using namespace test;

// Reduces each request to its method and target, cutting the query but keeping the '?', so
// "/client/connector?a=1" is compared as "/client/connector?". The case without a '?' is handled
// apart because npos + 1 wraps round to 0 and would leave an empty target.
std::vector<std::string> targets(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests)
    out.push_back(r.method + " " +
                  r.target.substr(0, r.target.find('?') == std::string::npos
                                         ? std::string::npos
                                         : r.target.find('?') + 1));
  return out;
}

// With a start position of 0, rfind can match at the very beginning and nowhere else, so this asks
// whether some line starts with the prefix.
bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The first frame of a stream that the connects below start with.
std::string first_frame(const std::string& current = "A1") {
  // Tracking id, accounts, routes and locate destinations come in one frame. There is no user
  // settings message in it, which is why connects that start with it go on to write the STOCK
  // route.
  return frame(
      {kTid1, accounts_message(current), routes_message("A1", "R1"), destinations_message("LOC")});
}

// The cast to a reference throws when the broker is of another type, which fails the test. The
// returned reference is valid as long as the result keeps its broker.
const DxTradeBroker& dx(const core::BrokerConnectResult& r) {
  return dynamic_cast<const DxTradeBroker&>(*r.broker);
}

// Follows one connect from log in to a running stream: the requests in order, the seeded state,
// the broker's fields, the saved session, then the events and a refresh from the broker's lists.
TEST_F(ConnectTest, FreshConnectSeedsTheStateWritesTheRouteAndStartsTheStream) {
  FakeDxtradeWorld world;
  // The script waits for the route message before it sends any positions. They can therefore
  // arrive only after the connect has written the route, which keeps them out of the seeded state
  // and leaves them for the stream thread.
  world.add_stream({WsStep::send(first_frame()), WsStep::await_text(save_route("A1", "R1")),
                    WsStep::send(frame({positions_message("A1", "AAPL", 5)})),
                    WsStep::send(frame({positions_message("A1", "MSFT", -2)})),
                    WsStep::close(1000, "done")});
  std::string err_out;
  ::testing::internal::CaptureStderr();
  auto r = dxtrade_connect(broker(world), account(), options());
  err_out = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().display();

  // The switch request is sent even though A1 is already the current account. No settings PUT
  // appears, because the route went over the stream.
  EXPECT_EQ(targets(world.requests()),
            (std::vector<std::string>{"GET /", "POST /api/auth/login", "GET /client/connector?",
                                      "POST /api/accounts/switch?"}));
  const auto login = world.requests_to("/api/auth/login").at(0);
  EXPECT_EQ(login.body, R"({"password":"pw\"1","username":"trader"})");
  EXPECT_EQ(world.requests_to("/api/accounts/switch").at(0).target,
            "/api/accounts/switch?accountId=A1");
  // The fake records the frame on its own thread as it reads it.
  ASSERT_TRUE(world.wait_for_frames(
      0, [](const auto& frames) { return !frames.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(world.client_frames(0).at(0), save_route("A1", "R1"));
  for (const char* line :
       {"[connect] Account switch: target=A1, current=Some(\"A1\"), needs_new_ws=false\n",
        "[connect] Pre-drain short locate: 1 destinations, 0 requests\n",
        "[connect] Final short locate: 1 destinations, 0 requests\n"})
    EXPECT_NE(err_out.find(line), std::string::npos) << line << err_out;

  // Positions are still empty here, and A1 is the current account. L1 is listed with paperMoney
  // false, which the live-account tests below build on.
  EXPECT_EQ(core::serialize_trading_state_payload(r->state),
            R"({"state":{"current_account":{"id":"A1","accountCode":"C-A1","paperMoney":true,)"
            R"("cashType":null,"tradeAssetTypes":null,"currency":null},"accounts":[{"id":"A1",)"
            R"("accountCode":"C-A1","paperMoney":true,"cashType":null,"tradeAssetTypes":null,)"
            R"("currency":null},{"id":"L1","accountCode":"C-L1","paperMoney":false,)"
            R"("cashType":null,"tradeAssetTypes":null,"currency":null}],"metrics":null,)"
            R"("positions":[],"orders":[],"instruments":[],"prices":{},"connected":true,)"
            R"("status":"Connected","short_locate_requests":[]}})");
  EXPECT_EQ(r->state.short_locate_destinations, std::vector<std::string>{"LOC"});

  const auto& f = dx(*r).fields();
  // broker() added "//" to this URL, so equality shows that the broker holds the trimmed form.
  EXPECT_EQ(f.base_url, world.base_url());
  EXPECT_EQ(f.csrf_token, "csrf-1");
  EXPECT_EQ(f.tracking_id, kTid1);
  EXPECT_EQ(f.default_stock_route, "R1");
  EXPECT_EQ(f.account_id.get(), "A1");
  EXPECT_EQ(r->broker->broker_name(), "dxtrade");
  {
    // The slot is held for this block alone and is released before the stream thread is started
    // below.
    auto slot = lock_persisted_session();
    ASSERT_TRUE(slot.slot());
    EXPECT_EQ(slot.slot()->tracking_id, kTid1);
    EXPECT_EQ(slot.slot()->csrf_token, "csrf-1");
    EXPECT_EQ(slot.slot()->base_url, world.base_url());
    EXPECT_EQ(slot.slot()->username, "trader");
    // SWITCHED is among the cookies because the session is saved after the account switch, not
    // straight after the log in.
    EXPECT_EQ(slot.slot()->cookies,
              (CookieMap{{"JSESSIONID", "page"}, {"SESSION", "s1"}, {"SWITCHED", "yes"}}));
  }

  // The stream thread takes the socket over and hands the events on in order.
  auto stream = r->starter.start();
  std::vector<core::BrokerEvent> events;
  // The loop ends at the first receive that yields no event, which is how the end of the stream
  // after the scripted close shows up. Idle events are dropped, since their number depends on
  // timing.
  for (;;) {
    auto e = stream.events.recv_for(std::chrono::seconds(30));
    if (!e)
      break;
    if (!std::holds_alternative<core::broker_event::StreamIdle>(*e))
      events.push_back(std::move(*e));
  }
  // Once the thread has been joined nothing writes to the stream's lists any more, so the checks
  // below see their final content.
  stream.reader.join();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<core::broker_event::Positions>(events[0]).positions.at(0).symbol, "AAPL");
  EXPECT_EQ(std::get<core::broker_event::Positions>(events[1]).positions.at(0).symbol, "MSFT");
  // The events are applied to a copy of the seeded state, as the application would do it. AAPL
  // with 5 comes first and MSFT with -2 second.
  core::AppState state = r->state;
  for (auto& e : events)
    state.apply_event(std::move(e));
  ASSERT_EQ(state.positions.size(), 1u);  // each list replaces the one before
  EXPECT_EQ(state.positions[0].symbol, "MSFT");

  // A refresh applies the broker's lists: they are what the stream delivered, so nothing is
  // wiped.
  core::AppState refreshed = state.clone();
  auto positions = r->broker->get_positions();
  auto orders = r->broker->get_orders();
  ASSERT_TRUE(positions && orders);
  refreshed.apply_event(core::broker_event::Positions{"A1", std::move(*positions)});
  refreshed.apply_event(core::broker_event::Orders{"A1", std::move(*orders)});
  // Comparing the whole serialized state, not just the positions, shows that the refresh changed
  // nothing else either.
  EXPECT_EQ(core::serialize_trading_state_payload(refreshed),
            core::serialize_trading_state_payload(state));
  ASSERT_EQ(refreshed.positions.size(), 1u);
}

// A second connect with the same server and user must skip the page and the log in and start with
// the handshake. The one scripted stream serves both connects.
TEST_F(ConnectTest, ReconnectReusesTheSavedSessionAndTrackingId) {
  FakeDxtradeWorld world;
  world.add_stream({WsStep::send(first_frame()), WsStep::hold()});
  ::testing::internal::CaptureStderr();
  auto first = dxtrade_connect(broker(world), account(), options());
  ASSERT_TRUE(first) << first.error().display();
  // The world records the requests of both connects in one list. The count taken here lets the
  // first connect's entries be erased, so that index 0 below is the second connect's first
  // request.
  const std::size_t before = world.requests().size();
  DebugCapture capture;
  auto second = dxtrade_connect(broker(world), account(), options());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second) << second.error().display();
  auto after = world.requests();
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(targets(after),
            (std::vector<std::string>{"GET /client/connector?", "POST /api/accounts/switch?"}));
  // The id in the query is the one the first stream delivered, which shows that it was saved and
  // offered again.
  EXPECT_EQ(after[0].target.rfind("/client/connector?X-Atmosphere-tracking-id=" + kTid1 + "&", 0),
            0u);
  EXPECT_NE(after[0].header_values("Cookie").at(0).find("SESSION=s1"), std::string::npos);
  const auto lines = capture.lines();
  EXPECT_TRUE(has_line(lines,
                       "[connect] reusing persisted HTTP session — skipping preflight + "
                       "login"));
  EXPECT_TRUE(has_line(lines, "[ws/diag] handshake reusing tracking-id=" + kTid1));
  // No log in ran this time, so the token can only have come from the saved session.
  EXPECT_EQ(dx(*second).fields().csrf_token, "csrf-1");
}

// When the server no longer knows the saved session, the connect drops it and logs in once. The
// caller sees a success and no sign of the first attempt.
TEST_F(ConnectTest, FailedReuseFallsBackToOneFreshLogIn) {
  FakeDxtradeWorld world;
  world.add_stream({WsStep::send(first_frame()), WsStep::hold()});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(dxtrade_connect(broker(world), account(), options()));
  // The client still holds the session of the first connect, while the server now refuses it at
  // the handshake.
  world.expire_sessions();
  const std::size_t before = world.requests().size();
  DebugCapture capture;
  auto again = dxtrade_connect(broker(world), account(), options());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error().display();
  auto after = world.requests();
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
  // The first entry is the refused handshake. The other four are the same steps as in a fresh
  // connect.
  EXPECT_EQ(targets(after),
            (std::vector<std::string>{"GET /client/connector?", "GET /", "POST /api/auth/login",
                                      "GET /client/connector?", "POST /api/accounts/switch?"}));
  // The fresh handshake is offered no tracking id.
  EXPECT_EQ(after[3].target.rfind("/client/connector?X-Atmosphere-tracking-id=0&", 0), 0u);
  const auto lines = capture.lines();
  EXPECT_TRUE(has_line(lines, "[connect] reused-session handshake FAILED: WebSocket error: "));
  EXPECT_TRUE(has_line(lines, "[ws/diag] persisted session cleared"));
  auto slot = lock_persisted_session();
  // The second log in hands out s2, so the slot holds the new session and not the cleared one.
  EXPECT_EQ(slot.slot()->cookies.at("SESSION"), "s2");
}

// Here the reused handshake succeeds but the stream ends without an accounts message. That must
// lead to a fresh log in just as a refused handshake does.
TEST_F(ConnectTest, ReusedSessionWithoutAccountsLogsInAfresh) {
  FakeDxtradeWorld world;
  // The scripts are used in the order of the connections: the first connect, the reused session,
  // then the stream after the new log in.
  world.add_stream({WsStep::send(first_frame()), WsStep::hold()});
  world.add_stream({WsStep::close(1000, "")});  // accepted, but nothing comes
  world.add_stream({WsStep::send(first_frame()), WsStep::hold()});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(dxtrade_connect(broker(world), account(), options()));
  DebugCapture capture;
  auto again = dxtrade_connect(broker(world), account(), options());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error().display();
  // One log in belongs to the first connect and one to the fallback of the second.
  EXPECT_EQ(world.requests_to("/api/auth/login").size(), 2u);
  EXPECT_TRUE(has_line(capture.lines(), "[connect] connect with the reused session FAILED: "));
}

TEST_F(ConnectTest, DroppedSessionTakesTheAgentsCookiesWithIt) {
  // The reused session's switch is refused and leaves a cookie behind in the agent.
  auto switches = std::make_shared<std::atomic<int>>(0);
  // The hook answers chosen requests itself, and nullopt leaves a request to the fake's usual
  // answer. The counter is shared by pointer because a std::atomic cannot be copied, while the
  // hook may be.
  FakeWorldOptions o;
  o.rest = [switches](const RecordedRequest& r) -> std::optional<FakeHttpResponse> {
    // The short-circuit matters: requests other than switches return before the counter moves.
    // Switch 1 is the first connect's, switch 2 the reused session's, which gets the 401, and
    // switch 3 comes after the fresh log in and passes.
    if (r.target.rfind("/api/accounts/switch?", 0) != 0 || ++*switches != 2)
      return std::nullopt;
    return FakeHttpResponse::text(401, "expired", {{"Set-Cookie", "STALE=1; Path=/"}});
  };
  FakeDxtradeWorld world(o);
  world.add_stream({WsStep::send(first_frame()), WsStep::hold()});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(dxtrade_connect(broker(world), account(), options()));
  const std::size_t before = world.requests().size();
  auto again = dxtrade_connect(broker(world), account(), options());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error().display();
  auto after = world.requests();
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
  ASSERT_EQ(targets(after),
            (std::vector<std::string>{"GET /client/connector?", "POST /api/accounts/switch?",
                                      "GET /", "POST /api/auth/login", "GET /client/connector?",
                                      "POST /api/accounts/switch?"}));
  // Requests 0 and 1 belong to the reused session. From index 2, the "GET /" of the fresh log in,
  // no request may carry the cookie set by the refusal, and each Cookie line is checked because a
  // request can have more than one.
  for (std::size_t i = 2; i < after.size(); ++i) {
    for (const auto& cookie : after[i].header_values("Cookie"))
      EXPECT_EQ(cookie.find("STALE"), std::string::npos) << after[i].target << ": " << cookie;
  }
}

// The saved session belongs to a server and a user together. With the server unchanged and another
// user in the store, the connect must log in again.
TEST_F(ConnectTest, SavedSessionOfAnotherUserIsNotReused) {
  FakeDxtradeWorld world;
  world.add_stream({WsStep::send(first_frame()), WsStep::hold()});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(dxtrade_connect(broker(world), account(), options()));
  set_user("someone-else");
  auto again = dxtrade_connect(broker(world), account(), options());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(world.requests_to("/api/auth/login").size(), 2u);
  const auto ups = world.requests_to("/client/connector");
  ASSERT_EQ(ups.size(), 2u);
  // The old user's cookie must not reach the new user's handshake, or the stream could open under
  // the wrong login.
  EXPECT_EQ(ups[1].header_values("Cookie").at(0).find("SESSION=s1"), std::string::npos);
  EXPECT_EQ(lock_persisted_session().slot()->username, "someone-else");
}

// When the target is not the stream's current account, the connect switches over REST and then
// opens a new socket. The locate destinations seen on the first socket must survive that, although
// the second one does not send them.
TEST_F(ConnectTest, SwitchToAnotherAccountOpensASecondSocketAndKeepsTheLocates) {
  FakeDxtradeWorld world;
  world.add_stream({WsStep::send(first_frame("A1")), WsStep::hold()});
  // The second stream shows L1 as current and already has its route setting. It sends no
  // destinations, so the "LOC" expected at the end can only come from the first socket.
  world.add_stream({WsStep::send(frame({kTid2, accounts_message("L1", false),
                                        settings_message("DEFAULT_ORDER_ROUTE_L1 STOCK", "X")})),
                    WsStep::hold()});
  ::testing::internal::CaptureStderr();
  // L1 is a live account, so allow_live has to be true for this connect to get past the guard.
  auto r = dxtrade_connect(broker(world), account("L1", true), options());
  const std::string err_out = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NE(err_out.find("[connect] Account switch: target=L1, current=Some(\"A1\"), "
                         "needs_new_ws=true\n"),
            std::string::npos);
  EXPECT_NE(err_out.find("[connect] Saved 1 destinations and 0 locates before new WS\n"),
            std::string::npos);
  EXPECT_NE(err_out.find("[connect] New WS handshake: 0 destinations, 0 requests\n"),
            std::string::npos);
  EXPECT_NE(err_out.find("[connect] Final short locate: 1 destinations, 0 requests\n"),
            std::string::npos);
  const auto ups = world.requests_to("/client/connector");
  ASSERT_EQ(ups.size(), 2u);
  // The second handshake offers the first socket's tracking id, and the broker then keeps the id
  // the second socket answers with. The cookie from the switch is sent along as well.
  EXPECT_EQ(ups[1].target.rfind("/client/connector?X-Atmosphere-tracking-id=" + kTid1 + "&", 0),
            0u);
  EXPECT_NE(ups[1].header_values("Cookie").at(0).find("SWITCHED=yes"), std::string::npos);
  EXPECT_EQ(r->state.current_account_id(), "L1");
  EXPECT_EQ(r->state.short_locate_destinations, std::vector<std::string>{"LOC"});
  EXPECT_EQ(dx(*r).fields().tracking_id, kTid2);
  EXPECT_EQ(dx(*r).fields().account_id.get(), "L1");
  // The route setting is there already: nothing written.
  EXPECT_TRUE(world.client_frames(1).empty());
  EXPECT_TRUE(world.requests_to("/api/users/settings").empty());
}

// The guard must look at the account that orders will go to, not at the one the stream calls
// current. An account missing from the list counts as not paper and is refused too.
TEST_F(ConnectTest, LiveAccountGuardChecksTheAccountOrdersGoTo) {
  struct Case {
    std::optional<std::string> configured;
    std::string second_current;
    bool second_paper;
    std::string display;
  };
  // In the second case the stream stays on A1 while L1 is configured, and the guard's error is
  // expected instead of the mismatch error, so the guard runs first. Z9 is in no accounts message,
  // hence paperMoney=None.
  const Case cases[] = {
      {"L1", "L1", false,
       "live account guard: account L1 is not a paper account (paperMoney=Some(false)). Set "
       "allow_live = true to trade on live accounts."},
      // The server kept the paper account current, but orders would go to L1.
      {"L1", "A1", true,
       "live account guard: account L1 is not a paper account (paperMoney=Some(false)). Set "
       "allow_live = true to trade on live accounts."},
      {"Z9", "A1", true,
       "live account guard: account Z9 is not a paper account (paperMoney=None). Set "
       "allow_live = true to trade on live accounts."},
  };
  for (const auto& c : cases) {
    // Clearing here lets the check at the end of each round speak for that case alone: a refused
    // connect must not leave a session behind.
    clear_persisted_session();
    FakeDxtradeWorld world;
    world.add_stream({WsStep::send(first_frame("A1")), WsStep::hold()});
    world.add_stream({WsStep::send(frame({accounts_message(c.second_current, c.second_paper)})),
                      WsStep::hold()});
    ::testing::internal::CaptureStderr();
    auto r = dxtrade_connect(broker(world), account(c.configured), options());
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::BrokerErrorKind::LiveAccountGuard);
    EXPECT_EQ(r.error().display(), c.display);
    EXPECT_FALSE(lock_persisted_session().slot());
  }
}

// The page shows the stream's current account; a switch the second socket does not confirm
// would send orders elsewhere.
TEST_F(ConnectTest, ASwitchTheNewSocketDoesNotShowFailsTheConnect) {
  FakeDxtradeWorld world;
  world.add_stream({WsStep::send(first_frame("A1")), WsStep::hold()});
  // The new socket still reports A1. allow_live is true below so that the guard lets L1 pass and
  // the comparison of the two accounts is reached.
  world.add_stream({WsStep::send(frame({kTid2, accounts_message("A1")})), WsStep::hold()});
  ::testing::internal::CaptureStderr();
  auto r = dxtrade_connect(broker(world), account("L1", true), options());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "WebSocket error: after the switch to account L1 the stream's current account is A1: "
            "orders would go to an account other than the one shown");
  EXPECT_FALSE(lock_persisted_session().slot());
}

// A hand-edited `id = ""` is no account: the stream's current account is the target.
TEST_F(ConnectTest, AnEmptyConfiguredAccountIsNoAccount) {
  FakeDxtradeWorld world;
  world.add_stream({WsStep::send(first_frame("A1")), WsStep::hold()});
  ::testing::internal::CaptureStderr();
  auto r = dxtrade_connect(broker(world), account(""), options());
  const std::string err_out = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NE(err_out.find("[connect] Account switch: target=A1, current=Some(\"A1\"), "
                         "needs_new_ws=false\n"),
            std::string::npos)
      << err_out;
  ASSERT_EQ(world.requests_to("/api/accounts/switch").size(), 1u);
  EXPECT_EQ(world.requests_to("/api/accounts/switch")[0].target,
            "/api/accounts/switch?accountId=A1");
  EXPECT_EQ(dx(*r).fields().account_id.get(), "A1");
  // Target and current account are the same, so the first socket is kept and no second one is
  // opened.
  EXPECT_EQ(world.stream_connections(), 1u);
}

// A later switch by the server: orders fail, naming both accounts, until the user's switch
// makes the accounts agree again.
TEST_F(ConnectTest, AServerSideSwitchStopsOrdersUntilTheAccountsAgree) {
  FakeWorldOptions o;
  // Both the order and its pre-check get a plain success, so a refusal in this test comes from the
  // client's own account check and not from the server.
  o.rest = [](const RecordedRequest& r) -> std::optional<FakeHttpResponse> {
    if (r.target == "/api/orders/single" || r.target == "/api/prospectiveMetrics/orders/single")
      return FakeHttpResponse::text(200, R"({"orderId":"9"})");
    return std::nullopt;
  };
  FakeDxtradeWorld world(o);
  // The switch notice waits for the route message, so the connect still sees A1 as current and
  // succeeds. The change to L1 is then read by the stream thread.
  world.add_stream(
      {WsStep::send(first_frame("A1")), WsStep::await_text(save_route("A1", "R1")),
       WsStep::send(frame({R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"L1"}})"})),
       WsStep::hold()});
  ::testing::internal::CaptureStderr();
  auto r = dxtrade_connect(broker(world), account(), options());
  ASSERT_TRUE(r) << r.error().display();
  auto stream = r->starter.start();
  bool switched = false;
  // The calls below need the stream's current account to be L1 already. Waiting for the event
  // makes sure that the thread has handled the notice, and the 30-second limit keeps a missing one
  // from hanging the test.
  while (!switched) {
    auto e = stream.events.recv_for(std::chrono::seconds(30));
    if (!e)
      break;
    switched = std::holds_alternative<core::broker_event::AccountSwitched>(*e);
  }
  // The broker has A1 selected while the stream says L1, so the order, the close and the list of
  // positions must each fail with the same message.
  auto refused = r->broker->place_order("AAPL", "BUY", "LIMIT", 1, 10.0, std::nullopt, "DAY",
                                        std::nullopt, std::nullopt);
  auto close = r->broker->close_position("P1", "AAPL");
  auto positions = r->broker->get_positions();
  // Choosing L1 brings the broker's selected account in line with the stream's, after which the
  // same order goes through.
  ASSERT_TRUE(r->broker->switch_account("L1"));
  auto placed = r->broker->place_order("AAPL", "BUY", "LIMIT", 1, 10.0, std::nullopt, "DAY",
                                       std::nullopt, std::nullopt);
  // Dropping the receiver ends the stream thread at its next quiet read.
  { auto gone = std::move(stream.events); }
  stream.reader.join();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(switched) << "no ACCOUNT_SWITCHED";
  const std::string both =
      "WebSocket error: orders go to account A1 but the stream's current account is L1; choose "
      "the account again so that both agree";
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), both);
  ASSERT_FALSE(close);
  EXPECT_EQ(close.error().display(), both);
  ASSERT_FALSE(positions);
  EXPECT_EQ(positions.error().display(), both);
  ASSERT_TRUE(placed) << placed.error().display();
  const auto orders = world.requests_to("/api/orders/single");
  // Two orders were placed but one request arrived, so the refused order was stopped before
  // anything was sent. The same holds for the close, whose endpoint saw no request.
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_NE(orders[0].body.find(R"("accountId":"L1")"), std::string::npos) << orders[0].body;
  EXPECT_TRUE(world.requests_to("/api/positions/close").empty());
}

// The stream delivers its first frame and is then cut, so writing the route to it fails and the
// REST fallback has to carry it. The connect itself must still succeed.
TEST_F(ConnectTest, RouteGoesOverRestWhenTheSocketIsGone) {
  FakeDxtradeWorld world;
  world.add_stream({WsStep::send(first_frame()), WsStep::drop()});
  ::testing::internal::CaptureStderr();
  auto r = dxtrade_connect(broker(world), account(), options());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().display();
  const auto puts = world.requests_to("/api/users/settings");
  // The setting is sent once, in the bare REST form without the "body" and "type" members of the
  // stream message.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].method, "PUT");
  EXPECT_EQ(puts[0].body, R"({"settings":{"DEFAULT_ORDER_ROUTE_A1 STOCK":"R1"}})");
  // Our three headers and the agent's own (Host, User-Agent, its cookie line, the length),
  // nothing else: no Accept or Accept-Encoding of the agent's.
  const std::string cookie = build_cookie_header(lock_persisted_session().slot()->cookies);
  // The whole header list is compared, so an added, missing or reordered header fails the test.
  // Cookie appears twice: our line from the saved map, then the one the agent adds from its own
  // store.
  const morvalen::testing::FakeHeaders expected = {
      {"Host", "127.0.0.1:" + std::to_string(world.server().port())},
      {"User-Agent", net::kBrowserUserAgent},
      {"Content-Type", "application/json; charset=UTF-8"},
      {"X-CSRF-Token", "csrf-1"},
      {"Cookie", cookie},
      {"Cookie", "JSESSIONID=page; SESSION=s1; SWITCHED=yes"},  // the agent's own store
      {"Content-Length", std::to_string(puts[0].body.size())}};
  EXPECT_EQ(puts[0].headers, expected);
  EXPECT_EQ(dx(*r).fields().default_stock_route, "R1");
}

// Each block makes a different stage fail and checks the error together with what must not have
// happened: a saved session, a handshake or any request at all.
TEST_F(ConnectTest, FailuresEndTheConnectWithTheirError) {
  {
    FakeWorldOptions o;
    // The log in and the stream succeed here and the switch is refused. The server's status and
    // body must reach the message, and the session must stay unsaved even though it was good for a
    // log in.
    o.switch_status = 403;
    o.switch_body = "denied";
    FakeDxtradeWorld world(o);
    world.add_stream({WsStep::send(first_frame()), WsStep::hold()});
    ::testing::internal::CaptureStderr();
    auto r = dxtrade_connect(broker(world), account(), options());
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "HTTP error: account switch to A1 refused: HTTP 403: denied");
    EXPECT_FALSE(lock_persisted_session().slot());
  }
  {
    FakeDxtradeWorld world;
    // The stream gives a tracking id and closes normally, but without accounts there is nothing to
    // trade on. After a fresh log in this ends the connect.
    world.add_stream({WsStep::send(frame({kTid1})), WsStep::close(1000, "")});
    auto r = dxtrade_connect(broker(world), account(), options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::BrokerErrorKind::WebSocket);
    EXPECT_NE(r.error().display().find("without an accounts message"), std::string::npos);
  }
  {
    FakeWorldOptions o;
    // The log in is judged by the "successful" flag in the body, and a failure there must come
    // before any stream is opened.
    o.login_body = R"({"loginInfoTO":{"successful":false}})";
    FakeDxtradeWorld world(o);
    auto r = dxtrade_connect(broker(world), account(), options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::BrokerErrorKind::Login);
    EXPECT_TRUE(world.requests_to("/client/connector").empty());
  }
  {
    FakeDxtradeWorld world;
    core::MemoryCredentialStore empty;
    auto o = options();
    // The rest of the options stay as usual, so the empty store is the one cause of failure.
    o.credentials = &empty;
    auto r = dxtrade_connect(broker(world), account(), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::BrokerErrorKind::Config);
    EXPECT_EQ(world.requests().size(), 0u);  // before any network use
    // A first connect with nothing set up: the credentials are checked before the URL.
    auto first = dxtrade_connect(core::BrokerConfig{}, account(), o);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().display().rfind("config error: Failed to load credentials: ", 0), 0u)
        << first.error().display();
  }
}

// Checks which configured URLs are accepted and what remains of them. Slashes at the end are
// removed however many there are, while a port and a path stay.
TEST(DxTradeBaseUrl, TrailingSlashesAndSchemes) {
  struct Case {
    std::string configured;
    std::optional<std::string> base;  // none: refused
  };
  const Case cases[] = {
      {"https://h.example/", "https://h.example"},
      {"https://h.example:8443/p///", "https://h.example:8443/p"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.8.9.1", "http://127.8.9.1"},
      {"http://[::1]:81", "http://[::1]:81"},
      {"http://localhost:81", "http://localhost:81"},
      {"http://h.example", std::nullopt},
      {"http://10.0.0.1", std::nullopt},
      {"ftp://h.example", std::nullopt},
      {"", std::nullopt},
      {"h.example", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = dxtrade_base_url(c.configured);
    if (c.base) {
      ASSERT_TRUE(got) << c.configured << ": " << got.error().display();
      EXPECT_EQ(*got, *c.base);
    } else {
      ASSERT_FALSE(got) << c.configured;
      EXPECT_EQ(got.error().kind(), core::BrokerErrorKind::Config);
    }
  }
}

// The settings hold A1's key throughout while the current account changes, so each answer depends
// on the account alone.
TEST(StockRouteSetting, NeedsTheCurrentAccountsKey) {
  core::AppState s;
  s.user_settings["DEFAULT_ORDER_ROUTE_A1 STOCK"] = "R";
  // With no current account there is no key to look for, and the answer is false.
  EXPECT_FALSE(has_stock_route_setting(s));
  s.current_account = core::Account{"A2", {}, {}, {}, {}, {}};
  // For A2 the key looked up is "DEFAULT_ORDER_ROUTE_A2 STOCK". Another account's route does not
  // count, so a connect to A2 would still write its own.
  EXPECT_FALSE(has_stock_route_setting(s));
  s.current_account->id = "A1";
  EXPECT_TRUE(has_stock_route_setting(s));
}

}  // namespace
}  // namespace morvalen::dxtrade
