/*
 * Checks the step from parsed stream messages to broker events. The table tests send each body
 * text through parse and dxtrade_message_to_events and compare the result, in order, with one
 * expected list, so the object and array forms of a message must lead to the same events. The
 * comparison runs from expect_events through same_event to Fields, which lists what counts as
 * equal. The other tests look at the debug lines, for which a DebugCapture has to be in place
 * before the call under test, or at account_from_dxtrade alone.
 */
#include "core/dxtrade/ws/events.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "core/dxtrade/ws/tests/debug_capture.hpp"
#include "core/dxtrade/ws/tests/message_fixtures.hpp"

namespace morvalen::dxtrade {
namespace {

namespace ev = core::broker_event;
using core::BrokerEvent;
using nlohmann::json;
using testing::parse;

// Field-by-field equality of two events.
struct Fields {
  // Each overload ties references into its event, so the event must outlive the tuple. A new event
  // kind needs an overload here or same_event no longer compiles; a new field left out of its tie
  // simply goes unchecked.
  auto operator()(const ev::Accounts& e) const { return std::tie(e.accounts, e.current); }
  auto operator()(const ev::AccountSwitched& e) const { return std::tie(e.account_id); }
  auto operator()(const ev::AccountMetrics& e) const { return std::tie(e.metrics, e.account_id); }
  auto operator()(const ev::Orders& e) const { return std::tie(e.account_id, e.orders); }
  auto operator()(const ev::Positions& e) const { return std::tie(e.account_id, e.positions); }
  auto operator()(const ev::Instruments& e) const { return std::tie(e.instruments); }
  auto operator()(const ev::PriceUpdate& e) const { return std::tie(e.quote); }
  auto operator()(const ev::ShortLocateDestinations& e) const { return std::tie(e.destinations); }
  auto operator()(const ev::ShortLocateUpdate& e) const { return std::tie(e.request); }
  auto operator()(const ev::OrderRejection& e) const { return std::tie(e.rejection); }
  auto operator()(const ev::Depth& e) const { return std::tie(e.symbol, e.bids, e.asks); }
  auto operator()(const ev::Trades& e) const {
    return std::tie(e.symbol, e.exchange, e.time, e.price, e.size);
  }
  auto operator()(const ev::DefaultRoutes& e) const { return std::tie(e.routes); }
  auto operator()(const ev::UserSettings& e) const { return std::tie(e.settings); }
  // There is nothing to compare, so two of these are equal as soon as their kinds match.
  auto operator()(const ev::StreamIdle&) const { return std::tuple<>(); }
};

// Events of different kinds are unequal. The index check has to come first, because std::get below
// throws when b holds another kind than a.
bool same_event(const BrokerEvent& a, const BrokerEvent& b) {
  if (a.index() != b.index())
    return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        return Fields{}(x) == Fields{}(std::get<T>(b));
      },
      a);
}

// Lists the event kinds for failure messages, where a wrong count or order is easier to see by
// name.
std::string names(const std::vector<BrokerEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    out += core::broker_event_name(e);
    out += ' ';
  }
  return out;
}

// Order matters as well as content. The size check is an ASSERT, which leaves this function on a
// mismatch and so keeps the loop from reading past the shorter list; the caller still goes on with
// its next body.
void expect_events(const std::vector<BrokerEvent>& got, const std::vector<BrokerEvent>& want) {
  ASSERT_EQ(got.size(), want.size()) << names(got);
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(same_event(got[i], want[i])) << "event " << i << " " << names(got);
}

// Lets a case list events of different kinds as plain arguments. They are put into the variant one
// by one, in argument order; no arguments give an empty list.
template <class... E>
std::vector<BrokerEvent> events(E&&... e) {
  std::vector<BrokerEvent> out;
  (out.emplace_back(std::forward<E>(e)), ...);
  return out;
}

// Sets just these two fields; a test that expects more fills in the rest on the result.
core::Account account(std::string id, std::optional<std::string> code = std::nullopt) {
  core::Account a;
  a.id = std::move(id);
  a.account_code = std::move(code);
  return a;
}

// One row of a table. The account is the envelope's account id as JSON, so it can be text, a
// number or null, and the conversion has to cope with each.
struct Case {
  const char* name;
  std::string type;
  json account;
  std::vector<std::string> bodies;  // the same message in object and array form
  // Holds for each of the bodies; empty when the message must give no event.
  std::vector<BrokerEvent> expected;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    for (const auto& body : c.bodies) {
      // All cases fail at the same assertion lines, so the trace names the case and shows the body
      // that was read.
      SCOPED_TRACE(std::string(c.name) + ": " + body);
      expect_events(dxtrade_message_to_events(parse(c.type, body, c.account)), c.expected);
    }
  }
}

// Account ids arrive in several JSON forms. The number 1234 and the text "1234" must both give
// "1234", null gives the empty text, and an object is kept as its JSON text.
TEST(MessageToEvents, AccountSide) {
  // Expected twice: as the current account and as the first of the available ones.
  core::Account paper = account("1234", "ACC1");
  paper.paper_money = true;
  core::Account live = account("", "ACC2");
  live.trade_asset_types = std::vector<std::string>{"STOCK", "OPTION"};
  core::AccountMetrics metrics;
  metrics.equity = 100.5;
  metrics.day_net_pl = -3;
  // Several of these fields are derived. The account comes from the envelope, the number 9 becomes
  // text, the negative quantity makes the side SELL while keeping its sign, and 1700000000000
  // milliseconds become the issue time 2023-11-14T22:13:20Z.
  core::Order order;
  order.account = "ENV";
  order.order_id = "9";
  order.side = "SELL";
  order.quantity = -5;
  order.issue_time = "2023-11-14T22:13:20Z";
  order.created_time = 1700000000000;
  core::Position position;
  position.symbol = "AAPL";
  position.quantity = 10;
  // In array form a field is known by its place and null fills a skipped one: equity stands third
  // in the metrics. Empty lists differ by kind: ORDERS with no orders still gives one event with
  // an empty list, while QUOTE with no quotes gives none, and neither does a quote without a
  // symbol. A trade becomes a PriceUpdate with its last price in the place where a quote has its
  // mark price. SUMMARY is read but gives no event.
  run({
      {"accounts",
       "ACCOUNTS",
       nullptr,
       {R"({"currentAccount":{"id":1234,"accountCode":"ACC1","paperMoney":true},)"
        R"("availableAccounts":[{"id":"1234","accountCode":"ACC1","paperMoney":true},)"
        R"({"id":null,"accountCode":"ACC2","tradeAssetTypes":["STOCK","OPTION"]}]})",
        R"([[1234,"ACC1",true],[["1234","ACC1",true],[null,"ACC2",null,null,["STOCK","OPTION"]]]])"},
       events(ev::Accounts{{paper, live}, paper})},
      {"accounts without current",
       "ACCOUNTS",
       nullptr,
       {R"({"availableAccounts":[{"id":{"n":1}}]})", R"([null,[[{"n":1}]]])"},
       events(ev::Accounts{{account(R"({"n":1})")}, std::nullopt})},
      {"switch",
       "ACCOUNT_SWITCHED",
       nullptr,
       {R"({"accountId":"A2"})"},
       events(ev::AccountSwitched{"A2"})},
      {"metrics",
       "ACCOUNT_METRICS",
       1234,
       {R"({"allMetrics":{"equity":100.5,"dayNetPl":-3}})",
        R"([[null,null,100.5,null,null,null,null,null,null,null,-3]])"},
       events(ev::AccountMetrics{metrics, "1234"})},
      {"orders",
       "ORDERS",
       "ENV",
       {R"([{"orderId":9,"quantity":-5,"createdTime":1700000000000}])",
        R"([[null,9,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
        R"(-5,null,null,null,null,null,null,null,1700000000000]])"},
       events(ev::Orders{"ENV", {order}})},
      {"no orders", "ORDERS", "ENV", {"[]"}, events(ev::Orders{"ENV", {}})},
      {"positions",
       "POSITIONS",
       "ENV",
       {R"([{"symbol":"AAPL","quantity":10}])",
        R"([[null,null,null,10,null,null,null,null,null,null,null,null,null,"AAPL"]])"},
       events(ev::Positions{"ENV", {position}})},
      {"quotes in order",
       "QUOTE",
       nullptr,
       {R"([{"symbol":"A","bid":1},{"symbol":"B","ask":2},{"symbol":"C","markPrice":3,"date":4}])",
        R"([["A",1],["B",null,2],["C",null,null,3,4]])"},
       events(ev::PriceUpdate{{"A", 1, {}, {}, {}, {}}}, ev::PriceUpdate{{"B", {}, 2, {}, {}, {}}},
              ev::PriceUpdate{{"C", {}, {}, 3, 4, {}}})},
      {"no quotes", "QUOTE", nullptr, {"[]", R"([{"bid":1}])"}, {}},
      {"trades",
       "TRADE",
       nullptr,
       {R"([{"symbol":"A","last":5.5,"volume":100,"time":7}])", R"([["A",5.5,100,null,7]])"},
       events(ev::PriceUpdate{{"A", {}, {}, 5.5, 7, 100}})},
      {"summaries",
       "SUMMARY",
       nullptr,
       {R"([{"symbol":"A","dayHigh":"2"}])", R"([["A","2"]])"},
       {}},
  });
}

TEST(MessageToEvents, OtherKinds) {
  core::Instrument instrument;
  instrument.id = "7";
  instrument.symbol = "AAPL";
  // Both the update and the locate order below must give this request. The order body states the
  // quantity 100 and total 10 outright; the update has neither, so they come from the requested
  // quantity and from 100 * 0.1.
  const auto first = core::ShortLocateRequest{"1",
                                              "GME",
                                              100,
                                              "LOC",
                                              core::ShortLocateStatus::Quoted,
                                              core::ShortLocateQuote{100, 0.1, 10, ""},
                                              "2023-11-14T22:13:20Z"};
  // Has no quote, because its offer quantity is absent in the object form and 0 in the array form.
  const auto second = core::ShortLocateRequest{
      "2", "AMC", 5, "LOC", core::ShortLocateStatus::Expired, std::nullopt, "2023-11-14T22:13:20Z"};
  // The locate bodies all carry a creation time; without one the request would get the current
  // time and could not be compared with a fixed text. One message with two orders or two
  // rejections gives two events in the order of the body. The second rejection has neither
  // orderKey nor orderCode, so its code is expected empty.
  run({
      {"instruments",
       "INSTRUMENTS",
       nullptr,
       {R"([{"id":7,"symbol":"AAPL"}])", R"([[7,"AAPL"]])"},
       events(ev::Instruments{{instrument}})},
      {"destinations",
       "SHORT_LOCATE_DESTINATIONS",
       nullptr,
       {R"({"destinationCodes":["LOC"]})", R"([["LOC"]])"},
       events(ev::ShortLocateDestinations{{"LOC"}})},
      {"update",
       "SHORT_LOCATE_QUOTE",
       nullptr,
       {R"({"id":"1","symbol":"GME","requestedQuantity":100,"destination":"LOC",)"
        R"("status":"QUOTED","ratePerShare":0.1,"createdTime":1700000000000})",
        R"(["1",null,"GME",100,null,"LOC","QUOTED",null,null,0.1,null,null,null,1700000000000])"},
       events(ev::ShortLocateUpdate{first})},
      {"locate orders, one event each",
       "SHORT_LOCATE_ORDER",
       nullptr,
       {R"([{"orderId":1,"symbol":"GME","requestedQuantity":100,"provider":"LOC",)"
        R"("state":"LOCATE_OFFER_RECEIVED","offerQuantity":100,"offerPrice":0.1,"totalPrice":10,)"
        R"("createdTime":1700000000000},{"orderId":2,"symbol":"AMC","requestedQuantity":5,)"
        R"("provider":"LOC","state":"EXPIRED","createdTime":1700000000000}])",
        R"([[1,"","",1700000000000,"LOCATE_OFFER_RECEIVED","GME",100,100,0,0.1,0,10,"LOC"],)"
        R"([2,"","",1700000000000,"EXPIRED","AMC",5,0,0,0,0,0,"LOC"]])"},
       events(ev::ShortLocateUpdate{first}, ev::ShortLocateUpdate{second})},
      {"routes",
       "DORU_DEFAULT_BROKERAGE_ROUTING",
       nullptr,
       {R"({"defaultRoutes":{"A":{"STOCK":"R"}}})", R"([{"A":{"STOCK":"R"}}])"},
       events(ev::DefaultRoutes{{{"A", {{"STOCK", "R"}}}}})},
      {"settings",
       "USER_SETTINGS",
       nullptr,
       {R"({"settings":{"k":"v"}})", R"([{"k":"v"}])"},
       events(ev::UserSettings{{{"k", "v"}}})},
      {"rejections",
       "MESSAGE",
       nullptr,
       {R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",)"
        R"("rejectReason":"r1","symbol":"A","orderCode":"C1"}},{"messageCategory":"TRADE_LOG",)"
        R"("parametersTO":{"orderStatus":"REJECTED","rejectReason":"r2","symbol":"B"}}])"},
       events(ev::OrderRejection{{"C1", "A", "r1"}}, ev::OrderRejection{{"", "B", "r2"}})},
  });
}

// Of the three books only the first may come through: the filter must be exactly ORDER, so MM and
// lower-case order are both dropped.
TEST(MessageToEvents, LadderKeepsOrderBooks) {
  // Object and array forms are mixed on purpose: the EDGX maker and the MSFT symbol are arrays
  // inside objects here, and the text below has the EDGX maker as an object inside arrays. Each
  // level must accept either form by itself.
  const std::string books =
      R"([{"orderBookSymbol":{"symbol":"AAPL","modelFilter":"ORDER"},)"
      R"("bids":[{"price":10.5,"size":300,"marketMakerTOs":[{"exchangeCode":"NSDQ","size":200},)"
      R"({"exchangeCode":"ARCA","size":100}]},{"price":10.4,"size":5}],)"
      R"("asks":[{"price":10.6,"size":100,"marketMakerTOs":[["EDGX",100]]}]},)"
      R"({"orderBookSymbol":{"symbol":"AAPL","modelFilter":"MM"},"bids":[[1,1]]},)"
      R"({"orderBookSymbol":["MSFT","order"],"bids":[[1,1]]}])";
  const std::string as_arrays =
      R"([[["AAPL","ORDER"],[[10.5,300,[["NSDQ",200],["ARCA",100]]],[10.4,5]],)"
      R"([[10.6,100,[{"exchangeCode":"EDGX","size":100}]]]],[["AAPL","MM"],[[1,1]]],)"
      R"([["MSFT","order"],[[1,1]]]])";
  // Levels and makers keep the order of the body, and a level without makers gets an empty list.
  // The 1 and 1 levels of the other two books must not show up.
  ev::Depth depth{"AAPL",
                  {core::BrokerDepthLevel{10.5, 300, {{"NSDQ", 200}, {"ARCA", 100}}},
                   core::BrokerDepthLevel{10.4, 5, {}}},
                  {core::BrokerDepthLevel{10.6, 100, {{"EDGX", 100}}}}};
  // Without an ORDER book there is no event at all, not a Depth with empty sides.
  run({
      {"one ORDER book of three", "LADDER", nullptr, {books, as_arrays}, events(depth)},
      {"no ORDER book",
       "LADDER",
       nullptr,
       {R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"MM"}}])", "[]"},
       {}},
  });
}

// Two prints for A, three for B and none for C make five events, symbol by symbol and in list
// order within each. A missing exchange becomes empty text, and the print's type is not carried
// over.
TEST(MessageToEvents, TimeAndSaleOnePerPrint) {
  run({
      {"five prints",
       "TIME_AND_SALE",
       nullptr,
       {R"([{"symbol":"A","list":[{"time":1,"exchangeCode":"X","price":1.5,"size":10,"type":"T"},)"
        R"({"time":2,"price":1.6,"size":20}]},{"symbol":"B","list":[{"time":3,"price":2,"size":1},)"
        R"({"time":4,"exchangeCode":"Y","price":2.1,"size":2},{"time":5,"price":2.2,"size":3}]},)"
        R"({"symbol":"C"}])",
        R"([["A",[[1,"X",1.5,10,"T"],[2,null,1.6,20]]],["B",[[3,null,2,1],[4,"Y",2.1,2],)"
        R"([5,null,2.2,3]]],["C",[]]])"},
       events(ev::Trades{"A", "X", 1, 1.5, 10}, ev::Trades{"A", "", 2, 1.6, 20},
              ev::Trades{"B", "", 3, 2, 1}, ev::Trades{"B", "Y", 4, 2.1, 2},
              ev::Trades{"B", "", 5, 2.2, 3})},
  });
}

// The message is built by hand, so no line from parsing is mixed in and the whole log must be this
// single line.
TEST(MessageToEvents, UnknownLogsOnce) {
  testing::DebugCapture capture;
  std::string long_text(500, 'z');
  auto got = dxtrade_message_to_events(msg::Unknown{"NEWS", json{{"text", long_text}}});
  EXPECT_TRUE(got.empty());
  // The body's compact JSON is cut after 200 characters: the 9 of {"text":" and then 191 of the
  // 500 letters.
  const std::string compact = R"({"text":")" + long_text + "\"}";
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"[ws] Unhandled message type=NEWS body=" +
                                                      compact.substr(0, 200)});
}

// QUOTE needs a list and gets a single object. Parsing logs why it failed and hands on Unknown
// with the type and body kept; the conversion then logs that as unhandled, which makes two lines
// in this order.
TEST(MessageToEvents, FailedBodyIsUnknown) {
  testing::DebugCapture capture;
  auto got = dxtrade_message_to_events(parse("QUOTE", R"({"symbol":"A"})"));
  EXPECT_TRUE(got.empty());
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // Compares the start alone, since the rest is the reader's own error text.
  EXPECT_EQ(lines[0].rfind("[ws] Failed to parse QUOTE body: ", 0), 0u);
  EXPECT_EQ(lines[1], R"([ws] Unhandled message type=QUOTE body={"symbol":"A"})");
}

// Control characters from the server must come out as visible escapes, so that one message cannot
// take up several log lines. Covered are a type, an account id and a type that resembles a handled
// one.
TEST(MessageToEvents, ServerTextInLinesIsEscaped) {
  testing::DebugCapture capture;
  (void)dxtrade_message_to_events(msg::Unknown{"NE\nWS\x1b", json::object()});
  (void)parse("ACCOUNT_SWITCHED", R"({"accountId":"A\r\n1"})");
  (void)dxtrade_message_to_events(parse("QUOTE\n", R"({"symbol":"A"})"));
  const auto lines = capture.lines();
  // One line for each call: "QUOTE\n" is not the type QUOTE, so its body is never read as quotes
  // and adds no parse failure.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[ws] Unhandled message type=NE\\nWS\\u001b body={}");
  EXPECT_EQ(lines[1], "[ws] ACCOUNT_SWITCHED to A\\r\\n1");
  EXPECT_EQ(lines[2], "[ws] Unhandled message type=QUOTE\\n body={\"symbol\":\"A\"}");
}

// The wire id is JSON while the account's id is text: number and text forms must give equal
// accounts, with currency and cash type carried over.
TEST(AccountFromDxtrade, IdAsText) {
  core::DxTradeAccount wire;
  wire.id = 1234;
  wire.currency = "USD";
  wire.cash_type = "CASH";
  core::Account want = account("1234");
  want.currency = "USD";
  want.cash_type = "CASH";
  EXPECT_EQ(account_from_dxtrade(wire), want);
  wire.id = "1234";
  EXPECT_EQ(account_from_dxtrade(wire), want);
  // A null id is not an error; it gives an empty one.
  wire.id = nullptr;
  EXPECT_EQ(account_from_dxtrade(wire).id, "");
}

}  // namespace
}  // namespace morvalen::dxtrade
