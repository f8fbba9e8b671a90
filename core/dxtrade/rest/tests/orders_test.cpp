#include "core/dxtrade/rest/orders.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/dxtrade/rest/subscriptions.hpp"
#include "core/dxtrade/rest/tests/rest_fixture.hpp"
#include "core/dxtrade/session/tunables.hpp"

namespace morvalen::dxtrade {
namespace {

using namespace test;
using namespace std::chrono_literals;

OrderArgs limit_sell() {
  OrderArgs o;
  o.symbol = "AAPL";
  o.side = "SELL";
  o.order_type = "LIMIT";
  o.quantity = 5;
  o.limit_price = 150;
  o.time_in_force = "DAY";
  return o;
}

TEST(PlaceOrder, PreCheckThenTheOrderWithTheSameBody) {
  set_wire_log_enabled(false);
  RestServer server;
  server.answer(
      "/api/prospectiveMetrics/orders/single", 200,
      R"({"resultingBP":12000.5,"estimatedBPEffect":-1500,"metrics":{"potentialDayTrader":true}})");
  server.answer("/api/orders/single", 200, R"({"orderId":1})");
  const auto ctx = rest_context(server.base_url(), "A1", "SMART");
  core::BrokerResult<std::string> placed = std::string();
  const std::string err_out = stderr_of([&] { placed = dxtrade_place_order(ctx, limit_sell()); });
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(*placed, R"({"orderId":1})");

  const auto rec = server.requests();
  ASSERT_EQ(rec.size(), 2u);
  const std::regex payload(
      R"(\{"accountId":"A1","additionalParameters":\{"DXBRO_ROUTING":"SMART"\},"legs":\[\{)"
      R"("positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"\}\],"limitPrice":150\.0,)"
      R"("orderSide":"SELL","orderType":"LIMIT","quantity":-5,"requestId":"gwt-uid-\d{4,}-tid-1",)"
      R"("timeInForce":"DAY"\})");
  for (const auto& r : rec) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_TRUE(std::regex_match(r.body, payload)) << r.body;
    EXPECT_EQ(r.body, rec[0].body);
    EXPECT_EQ(r.headers, server.expected_headers(r.body.size()));
  }
  EXPECT_EQ(rec[0].target, "/api/prospectiveMetrics/orders/single");
  EXPECT_EQ(rec[1].target, "/api/orders/single");
  const std::string base = server.base_url();
  EXPECT_EQ(err_out, "[order] payload: " + rec[0].body + "\n[order] POST " + base +
                         "/api/prospectiveMetrics/orders/single (pre-check)\n"
                         "[order] pre-check (200): resultingBP=12000.50, "
                         "estimatedBPEffect=-1500.0000, PDT=true\n[order] POST " +
                         base + "/api/orders/single (order)\n");
}

TEST(PlaceOrder, PreCheckNeverStopsOrDelaysTheOrder) {
  set_wire_log_enabled(false);
  RestServer server;
  server.answer("/api/orders/single", 200, "");
  const auto ctx = rest_context(server.base_url(), std::nullopt);
  const auto short_limit = rest_context(server.base_url(), std::nullopt, std::nullopt, 400ms);
  {
    const std::string page = "<html>" + std::string(600, 'x') + "</html>";
    server.answer("/api/prospectiveMetrics/orders/single", 500, page);
    core::BrokerResult<std::string> placed = std::string("x");
    const std::string out = stderr_of([&] { placed = dxtrade_place_order(ctx, limit_sell()); });
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, "");
    EXPECT_NE(out.find("[order] pre-check response (500): " + page.substr(0, 500) + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(server.requests().back().body.find(R"({"accountId":"",)"), std::string::npos);
  }
  {
    // A slow pre-check gets its own short limit; the order still goes out, long before the
    // pre-check's answer would have come.
    server.answer("/api/prospectiveMetrics/orders/single", FakeHttpResponse::text(200, "{}"),
                  8000ms);
    // The server may take the abandoned pre-check after the order on a busy machine: count the
    // orders rather than read the last request.
    const auto orders_sent = [&server] {
      std::size_t n = 0;
      for (const auto& r : server.requests())
        n += r.target == "/api/orders/single" ? 1 : 0;
      return n;
    };
    const std::size_t orders_before = orders_sent();
    const auto start = std::chrono::steady_clock::now();
    core::BrokerResult<std::string> placed = std::string("x");
    const std::string out =
        stderr_of([&] { placed = dxtrade_place_order(short_limit, limit_sell()); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6000ms);
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_NE(out.find("[order] pre-check failed (continuing): "), std::string::npos) << out;
    EXPECT_EQ(orders_sent(), orders_before + 1);
  }
}

TEST(OrderOperations, StatusClassesAndTheirTexts) {
  set_wire_log_enabled(false);
  RestServer server;
  server.answer("/api/prospectiveMetrics/orders/single", 200, "{}");
  const auto ctx = rest_context(server.base_url());
  struct Case {
    FakeHttpResponse answer;
    std::optional<std::string> ok;
    std::string error;  // after "HTTP error: "
  };
  const Case cases[] = {
      {FakeHttpResponse::text(200, "done"), "done", ""},
      {FakeHttpResponse::text(422, R"({"error":"bad qty"})"), std::nullopt,
       R"(rejected: HTTP 422 {"error":"bad qty"})"},
      {FakeHttpResponse::text(503, "down"), std::nullopt, "rejected: HTTP 503 down"},
      // An expired session sent to the log-in page is no success.
      {FakeHttpResponse::redirect(302, "/login"), std::nullopt, "rejected: HTTP 302 "},
  };
  for (const auto& c : cases) {
    server.answer("/api/orders/single", c.answer);
    server.answer("/api/orders/cancel", c.answer);
    server.answer("/api/positions/close", c.answer);
    core::BrokerResult<std::string> results[3] = {std::string(), std::string(), std::string()};
    stderr_of([&] {
      results[0] = dxtrade_place_order(ctx, limit_sell());
      results[1] = dxtrade_cancel_order(ctx, "A1", "C1");
      results[2] = dxtrade_close_position(ctx, "P1", "AAPL");
    });
    const char* names[] = {"Order ", "Cancel ", "Close "};
    for (int i = 0; i < 3; ++i) {
      if (c.ok) {
        ASSERT_TRUE(results[i]) << results[i].error().display();
        EXPECT_EQ(*results[i], *c.ok);
      } else {
        ASSERT_FALSE(results[i]);
        EXPECT_EQ(results[i].error().display(), "HTTP error: " + std::string(names[i]) + c.error);
      }
    }
  }
  for (const auto& r : server.requests())
    EXPECT_NE(r.target, "/login");  // never followed

  const auto dead = rest_context(dead_base_url());
  core::BrokerResult<std::string> failed = std::string();
  stderr_of([&] { failed = dxtrade_place_order(dead, limit_sell()); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::BrokerErrorKind::Http);
  EXPECT_GT(failed.error().display().size(), std::string("HTTP error: ").size());
  EXPECT_FALSE(dxtrade_cancel_order(dead, "A1", "C1"));
  EXPECT_FALSE(dxtrade_close_position(dead, "P1", "AAPL"));
}

TEST(OrderOperations, CancelAndCloseRequests) {
  set_wire_log_enabled(false);
  RestServer server;
  server.answer("/api/orders/cancel", 200, "ok");
  server.answer("/api/positions/close", 200, "ok");
  const auto ctx = rest_context(server.base_url(), "A/1");
  ASSERT_TRUE(dxtrade_cancel_order(ctx, "A/1", "C&1 é"));
  ASSERT_TRUE(dxtrade_close_position(ctx, "P 1", "BRK/B"));
  const auto rec = server.requests();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].method, "DELETE");
  EXPECT_EQ(rec[0].target, "/api/orders/cancel?accountId=A%2F1&orderChainId=C%261%20%C3%A9");
  EXPECT_EQ(rec[0].headers, server.expected_headers());
  EXPECT_EQ(rec[0].body, "");
  EXPECT_EQ(rec[1].method, "POST");
  EXPECT_EQ(rec[1].target, "/api/positions/close");
  const std::regex close(
      R"(\{"positionKey":\{"accountId":"A/1","positionCode":"P 1","symbol":"BRK/B"\},)"
      R"("requestId":"gwt-uid-\d{4,}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})");
  EXPECT_TRUE(std::regex_match(rec[1].body, close)) << rec[1].body;
  EXPECT_EQ(rec[1].headers, server.expected_headers(rec[1].body.size()));
}

core::broker_event::Accounts accounts_naming(std::optional<std::string> current) {
  core::broker_event::Accounts a;
  for (const char* id : {"A1", "A2"})
    a.accounts.push_back(core::Account{id, {}, {}, {}, {}, {}});
  if (current)
    a.current = core::Account{*current, {}, {}, {}, {}, {}};
  return a;
}

// The page shows the stream's current account: orders and closes go out only for that one.
TEST(OrderOperations, OnlyForTheAccountTheStreamShows) {
  set_wire_log_enabled(false);
  struct Case {
    const char* name;
    std::optional<std::optional<std::string>> stream;  // outer none: the stream named none yet
    std::string error;                                 // empty: the requests go out
  };
  const Case cases[] = {
      {"stream silent so far", std::nullopt, ""},
      {"the same account", std::optional<std::string>("A1"), ""},
      {"the server switched to A2", std::optional<std::string>("A2"),
       "WebSocket error: orders go to account A1 but the stream's current account is A2; choose "
       "the account again so that both agree"},
      {"no current account", std::optional<std::string>(),
       "WebSocket error: orders go to account A1 but the stream's current account is none; "
       "choose the account again so that both agree"},
  };
  for (const Case& c : cases) {
    RestServer server;
    server.answer("/api/orders/single", 200, R"({"orderId":"1"})");
    server.answer("/api/positions/close", 200, "ok");
    auto ctx = rest_context(server.base_url(), "A1");
    if (c.stream)
      ctx.lists.note(accounts_naming(*c.stream));
    core::BrokerResult<std::string> placed = err(core::BrokerError::config("not run"));
    (void)stderr_of([&] { placed = dxtrade_place_order(ctx, limit_sell()); });
    auto closed = dxtrade_close_position(ctx, "P1", "AAPL");
    if (c.error.empty()) {
      EXPECT_TRUE(placed) << c.name;
      EXPECT_TRUE(closed) << c.name;
      const auto rec = server.requests();
      ASSERT_EQ(rec.size(), 3u) << c.name;  // pre-check, order, close
      EXPECT_NE(rec[1].body.find(R"("accountId":"A1")"), std::string::npos) << c.name;
      EXPECT_NE(rec[2].body.find(R"("accountId":"A1")"), std::string::npos) << c.name;
    } else {
      ASSERT_FALSE(placed) << c.name;
      ASSERT_FALSE(closed) << c.name;
      EXPECT_EQ(placed.error().display(), c.error) << c.name;
      EXPECT_EQ(closed.error().display(), c.error) << c.name;
      EXPECT_TRUE(server.requests().empty()) << c.name;
    }
  }
}

// A later switch back, by the server or by the user, makes them agree again.
TEST(OrderOperations, OrdersGoOutAgainOnceTheAccountsAgree) {
  set_wire_log_enabled(false);
  RestServer server;
  server.answer("/api/orders/single", 200, R"({"orderId":"1"})");
  auto ctx = rest_context(server.base_url(), "A1");
  ctx.lists.note(accounts_naming("A1"));
  ctx.lists.note(core::broker_event::AccountSwitched{"A2"});
  (void)stderr_of([&] { EXPECT_FALSE(dxtrade_place_order(ctx, limit_sell())); });
  ctx.account_id.set("A2");
  (void)stderr_of([&] { EXPECT_TRUE(dxtrade_place_order(ctx, limit_sell())); });
  const auto rec = server.requests();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_NE(rec[1].body.find(R"("accountId":"A2")"), std::string::npos) << rec[1].body;
}

// A switch the server accepted is the user's choice confirmed: orders go out for the new
// account whether or not the stream announces it; a later move by the server alone, or a
// refused switch, still holds them back.
TEST(OrderOperations, AnAcceptedSwitchMovesTheAccountTheOrdersCheckAgainst) {
  set_wire_log_enabled(false);
  using Event = std::optional<core::BrokerEvent>;
  struct Case {
    const char* name;
    unsigned switch_status;
    Event after;         // what the stream says after the switch's answer
    std::string placed;  // the order's account, empty: refused
  };
  const Case cases[] = {
      {"no word on the stream", 200, std::nullopt, "A2"},
      {"the stream confirms it", 200, core::broker_event::AccountSwitched{"A2"}, "A2"},
      {"the stream lists the accounts with A2 current", 204, accounts_naming("A2"), "A2"},
      {"the server alone moves back to A1", 200, core::broker_event::AccountSwitched{"A1"}, ""},
      {"the server alone lists A1 current", 200, accounts_naming("A1"), ""},
      {"the switch is refused", 403, std::nullopt, "A1"},
  };
  for (const Case& c : cases) {
    RestServer server;
    server.answer("/api/accounts/switch", c.switch_status, "");
    server.answer("/api/orders/single", 200, R"({"orderId":"1"})");
    auto ctx = rest_context(server.base_url(), "A1");
    ctx.lists.note(accounts_naming("A1"));
    (void)stderr_of([&] { (void)dxtrade_switch_account(ctx, "A2"); });
    if (c.after)
      ctx.lists.note(*c.after);
    core::BrokerResult<std::string> placed = err(core::BrokerError::config("not run"));
    (void)stderr_of([&] { placed = dxtrade_place_order(ctx, limit_sell()); });
    std::vector<RecordedRequest> orders;
    for (const auto& r : server.requests())
      if (r.target == "/api/orders/single")
        orders.push_back(r);
    if (c.placed.empty()) {
      EXPECT_FALSE(placed) << c.name;
      EXPECT_TRUE(orders.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(placed) << c.name << ": " << placed.error().display();
    ASSERT_EQ(orders.size(), 1u) << c.name;
    EXPECT_NE(orders[0].body.find(R"("accountId":")" + c.placed + "\""), std::string::npos)
        << c.name << ": " << orders[0].body;
  }
}

}  // namespace
}  // namespace morvalen::dxtrade
