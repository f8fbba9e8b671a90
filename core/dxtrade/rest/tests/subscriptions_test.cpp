#include "core/dxtrade/rest/subscriptions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/dxtrade/rest/tests/rest_fixture.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "core/dxtrade/ws/tests/debug_capture.hpp"

namespace morvalen::dxtrade {
namespace {

using namespace test;

TEST(Subscriptions, BodiesTargetsAndAlwaysSuccess) {
  set_wire_log_enabled(false);
  RestServer server;
  server.answer("/api/instruments/subscribeInstrumentSymbols", 200, "ok");
  server.answer("/api/marketdata", 200, "ok");
  server.answer("/api/marketdepth", 500, "broken");
  server.answer("/api/timeandsale", 200, "ok");
  const auto ctx = rest_context(server.base_url());
  dxtrade::testing::DebugCapture capture;
  EXPECT_TRUE(dxtrade_subscribe_quotes(ctx, {"AAPL", "MSFT"}));
  EXPECT_TRUE(dxtrade_subscribe_depth(ctx, {"AAPL"}, {}));
  EXPECT_TRUE(dxtrade_subscribe_depth(ctx, {}, {"MSFT"}));
  EXPECT_TRUE(dxtrade_subscribe_time_and_sales(ctx, {"A/B"}, {"C"}));
  const auto rec = server.requests();
  ASSERT_EQ(rec.size(), 5u);
  const std::pair<std::string, std::string> expected[] = {
      {"/api/instruments/subscribeInstrumentSymbols", R"({"instruments":["AAPL","MSFT"]})"},
      {"/api/marketdata", R"({"symbolsToAdd":["AAPL","MSFT"],"symbolsToRemove":[]})"},
      {"/api/marketdepth",
       R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"AAPL"},)"
       R"({"modelFilter":"COMPOSITE_REGIONAL","symbol":"AAPL"}],"symbolsToRemove":[]})"},
      {"/api/marketdepth",
       R"({"symbolsToAdd":[],"symbolsToRemove":[{"modelFilter":"ORDER","symbol":"MSFT"},)"
       R"({"modelFilter":"COMPOSITE_REGIONAL","symbol":"MSFT"}]})"},
      {"/api/timeandsale", R"({"symbolsToAdd":["A/B"],"symbolsToRemove":["C"]})"},
  };
  for (std::size_t i = 0; i < rec.size(); ++i) {
    EXPECT_EQ(rec[i].method, "PUT");
    EXPECT_EQ(rec[i].target, expected[i].first);
    EXPECT_EQ(rec[i].body, expected[i].second);
    EXPECT_EQ(rec[i].headers, server.expected_headers(rec[i].body.size()));
  }
  const auto lines = capture.lines();
  const std::string base = server.base_url();
  const std::vector<std::string> want = {
      "[instruments] PUT " + base +
          "/api/instruments/subscribeInstrumentSymbols body=" + expected[0].second,
      "[instruments] subscribe response (200): ok",
      "[quotes] PUT " + base + "/api/marketdata body=" + expected[1].second,
      "[quotes] marketdata subscribe response (200): ok",
      "[depth] PUT " + base + "/api/marketdepth body=" + expected[2].second,
      "[depth] marketdepth subscribe response (500): broken"};
  ASSERT_GE(lines.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), want);

  const auto dead = rest_context(dead_base_url());
  EXPECT_TRUE(dxtrade_subscribe_quotes(dead, {}));
  EXPECT_TRUE(dxtrade_subscribe_depth(dead, {"A"}, {}));
  EXPECT_TRUE(dxtrade_subscribe_time_and_sales(dead, {"A"}, {}));
  EXPECT_TRUE(dxtrade_request_order_history(dead, 1, 2));
  const auto after = capture.lines();
  EXPECT_NE(std::find_if(after.begin(), after.end(),
                         [](const std::string& l) {
                           return l.rfind("[tas] timeandsale subscribe failed: ", 0) == 0;
                         }),
            after.end());
}

TEST(OrderHistory, QueryAndAnyStatusIsAccepted) {
  set_wire_log_enabled(false);
  RestServer server;
  server.answer("/api/orders/historyToOrders", 404, "missing");
  const auto ctx = rest_context(server.base_url());
  dxtrade::testing::DebugCapture capture;
  EXPECT_TRUE(dxtrade_request_order_history(ctx, -5, 2000));
  const auto rec = server.requests().at(0);
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.target, "/api/orders/historyToOrders?from=-5&to=2000");
  EXPECT_EQ(rec.headers, server.expected_headers(0));
  const auto lines = capture.lines();
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[orders] POST " + server.base_url() +
                                          "/api/orders/historyToOrders?from=-5&to=2000",
                                      "[orders] historyToOrders request accepted (HTTP 404)"}));
}

TEST(SwitchAccount, OnlyAnAcceptedSwitchChangesTheAccount) {
  set_wire_log_enabled(false);
  RestServer server;
  const auto ctx = rest_context(server.base_url(), "A1");
  server.answer("/api/accounts/switch", FakeHttpResponse::text(200, "", {{"Set-Cookie", "sw=1"}}));
  ASSERT_TRUE(dxtrade_switch_account(ctx, "B/2"));
  EXPECT_EQ(ctx.account_id.get(), "B/2");
  EXPECT_EQ(ctx.session.cookies.snapshot().at("sw"), "1");
  const auto rec = server.requests().at(0);
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.target, "/api/accounts/switch?accountId=B%2F2");
  Pairs headers = server.expected_headers();
  headers.erase(headers.begin() + 8);  // the switch carries no tracking id
  EXPECT_EQ(rec.headers, headers);

  struct Case {
    FakeHttpResponse answer;
    std::string error;
  };
  const Case cases[] = {
      {FakeHttpResponse::text(403, "denied"),
       "HTTP error: account switch to C3 refused: HTTP 403: denied"},
      {FakeHttpResponse::redirect(302, "/login"),
       "HTTP error: account switch to C3 refused: HTTP 302: "},
  };
  for (const auto& c : cases) {
    server.answer("/api/accounts/switch", c.answer);
    core::BrokerResult<void> r;
    stderr_of([&] { r = dxtrade_switch_account(ctx, "C3"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(ctx.account_id.get(), "B/2");
  }
  auto dead = rest_context(dead_base_url(), "A1");
  auto r = dxtrade_switch_account(dead, "C3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display().rfind("HTTP error: ", 0), 0u);
  EXPECT_EQ(dead.account_id.get(), "A1");
}

// The trading state would not follow a switch to an account its list does not hold: the server
// is not asked, and neither the selected account nor the stream's moves.
TEST(SwitchAccount, AnAccountTheListDoesNotHoldMovesNothing) {
  set_wire_log_enabled(false);
  RestServer server;
  server.answer("/api/accounts/switch", 200, "");
  auto ctx = rest_context(server.base_url(), "A1");
  core::broker_event::Accounts listed;
  listed.accounts = {core::Account{"A1", {}, {}, {}, {}, {}},
                     core::Account{"A2", {}, {}, {}, {}, {}}};
  listed.current = listed.accounts[0];
  ctx.lists.note(listed);
  auto r = dxtrade_switch_account(ctx, "Z9");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "config error: account Z9 is not in the account list");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(ctx.account_id.get(), "A1");
  EXPECT_EQ(ctx.lists.current_account(), std::optional<std::optional<std::string>>("A1"));
  ASSERT_TRUE(dxtrade_switch_account(ctx, "A2"));
  EXPECT_EQ(ctx.account_id.get(), "A2");
  EXPECT_EQ(ctx.lists.current_account(), std::optional<std::optional<std::string>>("A2"));
}

}  // namespace
}  // namespace morvalen::dxtrade
