/*
 * Runs hand-written envelopes through the message parser and checks both the typed message that
 * comes out and the debug log lines written on the way. Rows go to run, which parses each one
 * under its own DebugCapture. A body that cannot be read as its type becomes a msg::Unknown
 * holding the type and body as they came, which is why the failing rows state their body twice.
 * The filling in of order fields is checked separately through completed, which hands back a
 * single order.
 */
#include <gtest/gtest.h>

#include "core/dxtrade/ws/parse_message.hpp"
#include "core/dxtrade/ws/tests/debug_capture.hpp"
#include "core/dxtrade/ws/tests/message_fixtures.hpp"

namespace morvalen::dxtrade {
namespace {

using nlohmann::json;
using testing::line_matches;
using testing::parse;
using testing::unknown;

struct Case {
  const char* name;
  std::string type;
  json account;
  std::string body;  // JSON text; empty for an envelope without body
  DxTradeMessage expected;
  // Patterns for line_matches, in logging order; some spell out the error, others put {err} in its
  // place.
  std::vector<std::string> lines;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the parse and anew for each row, so that it holds this row's output alone.
    testing::DebugCapture capture;
    EXPECT_TRUE(parse(c.type, c.body, c.account) == c.expected);
    const auto lines = capture.lines();
    // The loop below indexes both lists with one counter, so their sizes must agree first. A
    // mismatch ends run, and later rows are not tried.
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(line_matches(c.lines[i], lines[i])) << lines[i];
  }
}

// id stays JSON because parsing must keep the kind that was sent: the number 1234 or the text
// "5678".
core::DxTradeAccount wire_account(json id, std::optional<std::string> code = std::nullopt,
                                  std::optional<bool> paper = std::nullopt) {
  core::DxTradeAccount a;
  a.id = std::move(id);
  a.account_code = std::move(code);
  a.paper_money = paper;
  return a;
}

// Shared by two rows, so the object and the array form of one body must give the same message.
DxTradeMessage accounts_message() {
  core::AccountsBody body;
  body.current_account = wire_account(1234, "ACC1", true);
  auto second = wire_account("5678", "ACC2", false);
  second.cash_type = "MARGIN";
  second.trade_asset_types = std::vector<std::string>{"STOCK"};
  second.currency = "USD";
  body.available_accounts = {wire_account(1234, "ACC1", true), second};
  return msg::Accounts{body};
}

TEST(ParseMessage, Accounts) {
  const std::string current = R"({"id":1234,"accountCode":"ACC1","paperMoney":true})";
  // Written by position: id, code, paper money, cash type, asset types, currency. It sits in one
  // list with an account in object form, so the two forms may be mixed.
  const std::string second = R"(["5678","ACC2",false,"MARGIN",["STOCK"],"USD"])";
  // A missing key is fine but a null list is not: {} gives an empty message,
  // {"availableAccounts":null} gives Unknown. By position, [null] is enough and [] is too short.
  // The keyword must match exactly; "accounts" and "ACCOUNTS " become Unknown with no log line.
  // The envelope's account, "ignored", leaves no trace in the message.
  run({
      {"object form",
       "ACCOUNTS",
       "ignored",
       R"({"currentAccount":)" + current + R"(,"availableAccounts":[)" + current + "," + second +
           R"(],"other":1})",
       accounts_message(),
       {}},
      {"array form",
       "ACCOUNTS",
       nullptr,
       "[" + current + ",[" + current + "," + second + "]]",
       accounts_message(),
       {}},
      {"[null]", "ACCOUNTS", nullptr, "[null]", msg::Accounts{}, {}},
      {"empty object", "ACCOUNTS", nullptr, "{}", msg::Accounts{}, {}},
      {"[] is too short",
       "ACCOUNTS",
       nullptr,
       "[]",
       unknown("ACCOUNTS", "[]"),
       {"[ws] Failed to parse ACCOUNTS body: {err}"}},
      {"null list",
       "ACCOUNTS",
       nullptr,
       R"({"availableAccounts":null})",
       unknown("ACCOUNTS", R"({"availableAccounts":null})"),
       {"[ws] Failed to parse ACCOUNTS body: {err}"}},
      {"account without id",
       "ACCOUNTS",
       nullptr,
       R"({"currentAccount":{"accountCode":"A"}})",
       unknown("ACCOUNTS", R"({"currentAccount":{"accountCode":"A"}})"),
       {"[ws] Failed to parse ACCOUNTS body: missing field `id`"}},
      {"lower case keyword", "accounts", nullptr, "{}", unknown("accounts", "{}"), {}},
      {"trailing blank", "ACCOUNTS ", nullptr, "{}", unknown("ACCOUNTS ", "{}"), {}},
  });
}

TEST(ParseMessage, NoBody) {
  std::vector<Case> cases;
  for (const char* type : {"ACCOUNTS", "ACCOUNT_METRICS", "QUOTE", "TRADE", "SUMMARY"}) {
    cases.push_back({type,
                     type,
                     nullptr,
                     "",
                     unknown(type, ""),
                     {std::string("[ws] Failed to parse ") + type + " body: {err}"}});
  }
  // These two log the raw body before the attempt to read it, so a failure leaves two lines; the
  // absent body is logged as null.
  for (const char* type : {"ORDERS", "POSITIONS"}) {
    cases.push_back({type,
                     type,
                     nullptr,
                     "",
                     unknown(type, ""),
                     {std::string("[ws] ") + type + " raw body: null",
                      std::string("[ws] Failed to parse ") + type + " body: {err}"}});
  }
  // A switch without a body is not a failure: the id becomes an empty text and the logged line
  // ends after the blank.
  cases.push_back({"switch",
                   "ACCOUNT_SWITCHED",
                   nullptr,
                   "",
                   msg::AccountSwitched{""},
                   {"[ws] ACCOUNT_SWITCHED to "}});
  run(cases);
}

TEST(ParseMessage, AccountSwitched) {
  // Only a text accountId in the body counts. The number 5 is not turned into "5", an array is not
  // read by position, and the envelope's id "other" does not replace A1.
  run({
      {"text id",
       "ACCOUNT_SWITCHED",
       "other",
       R"({"accountId":"A1","x":2})",
       msg::AccountSwitched{"A1"},
       {"[ws] ACCOUNT_SWITCHED to A1"}},
      {"number id",
       "ACCOUNT_SWITCHED",
       nullptr,
       R"({"accountId":5})",
       msg::AccountSwitched{""},
       {"[ws] ACCOUNT_SWITCHED to "}},
      {"array body",
       "ACCOUNT_SWITCHED",
       nullptr,
       R"(["A1"])",
       msg::AccountSwitched{""},
       {"[ws] ACCOUNT_SWITCHED to "}},
  });
}

// The figures belong to allMetrics, so by position they sit one array deeper: [[1000,-2.5,3.0]].
// The envelope's id reaches the message as text, 42 as "42". With {}, [] or null metrics the
// result is Unknown without a log line, while a figure sent as text is a failure and logs one.
TEST(ParseMessage, AccountMetrics) {
  core::AccountMetrics m;
  m.available_funds = 1000;
  m.open_pl = -2.5;
  m.equity = 3;
  run({
      {"object form",
       "ACCOUNT_METRICS",
       42,
       R"({"allMetrics":{"availableFunds":1000,"openPl":-2.5,"equity":3,"x":"y"}})",
       msg::AccountMetrics{"42", m},
       {}},
      {"array form",
       "ACCOUNT_METRICS",
       "D1",
       R"([[1000,-2.5,3.0]])",
       msg::AccountMetrics{"D1", m},
       {}},
      {"empty object", "ACCOUNT_METRICS", nullptr, "{}", unknown("ACCOUNT_METRICS", "{}"), {}},
      {"null metrics",
       "ACCOUNT_METRICS",
       nullptr,
       R"({"allMetrics":null})",
       unknown("ACCOUNT_METRICS", R"({"allMetrics":null})"),
       {}},
      {"empty array", "ACCOUNT_METRICS", nullptr, "[]", unknown("ACCOUNT_METRICS", "[]"), {}},
      {"text figure",
       "ACCOUNT_METRICS",
       nullptr,
       R"({"allMetrics":{"equity":"3"}})",
       unknown("ACCOUNT_METRICS", R"({"allMetrics":{"equity":"3"}})"),
       {"[ws] Failed to parse ACCOUNT_METRICS body: {err}"}},
  });
}

TEST(ParseMessage, OrdersForms) {
  core::Order a;
  a.account = "ACC";
  a.order_id = "77";
  a.order_code = "C1";
  a.version = 3;
  // Sent with only orderId and quantity: account comes from the envelope, and side from the sign
  // of the quantity.
  core::Order b;
  b.account = "ENV";
  b.order_id = "O2";
  b.side = "BUY";
  b.quantity = 5;
  // The raw body is logged from the parsed JSON, whose keys nlohmann::json sorts, so orderCode
  // stands before orderId there though it was sent after it. One order that cannot be read, here
  // for version 1.5, turns the whole list into Unknown, the good order included.
  run({
      {"object and array forms",
       "ORDERS",
       "ENV",
       R"([{"account":"ACC","orderId":77,"orderCode":"C1","version":3},)"
       R"({"orderId":"O2","quantity":5}])",
       msg::Orders{"ENV", {a, b}},
       {R"([ws] ORDERS raw body: [{"account":"ACC","orderCode":"C1","orderId":77,"version":3},)"
        R"({"orderId":"O2","quantity":5}])"}},
      {"array-form order",
       "ORDERS",
       "ENV",
       R"([["ACC","77","C1",3]])",
       msg::Orders{"ENV", {a}},
       {R"([ws] ORDERS raw body: [["ACC","77","C1",3]])"}},
      {"empty list", "ORDERS", 9, "[]", msg::Orders{"9", {}}, {"[ws] ORDERS raw body: []"}},
      {"object body",
       "ORDERS",
       nullptr,
       R"({"orderId":1})",
       unknown("ORDERS", R"({"orderId":1})"),
       {R"([ws] ORDERS raw body: {"orderId":1})", "[ws] Failed to parse ORDERS body: {err}"}},
      {"one bad order",
       "ORDERS",
       nullptr,
       R"([{"orderId":1},{"version":1.5}])",
       unknown("ORDERS", R"([{"orderId":1},{"version":1.5}])"),
       {R"([ws] ORDERS raw body: [{"orderId":1},{"version":1.5}])",
        "[ws] Failed to parse ORDERS body: {err}"}},
  });
}

// One order of an ORDERS body, completed.
core::Order completed(const std::string& order_json, json account = "ACC") {
  // get_if gives a pointer into m, so the order is copied out before m goes out of scope.
  auto m = parse("ORDERS", "[" + order_json + "]", std::move(account));
  auto* orders = std::get_if<msg::Orders>(&m);
  EXPECT_TRUE(orders != nullptr);
  if (!orders || orders->orders.size() != 1)
    return {};
  return orders->orders[0];
}

TEST(ParseMessage, OrderFillIn) {
  // A quantity of -100 gives SELL, and AAPL is the first instrument once the keys are sorted.
  // createdTime 1700000000123 loses its 123 milliseconds and becomes 22:13:20. The transaction
  // time comes from lastFillTime, 22:14:20, and not from modifiedTime, which would give 22:13:50.
  core::Order o = completed(
      R"({"quantity":-100,"timeInForce":"GTC","instruments":{"MSFT":1,"AAPL":2},)"
      R"("createdTime":1700000000123,"modifiedTime":1700000030000,"lastFillTime":1700000060999})");
  core::Order want;
  want.account = "ACC";
  want.instrument = "AAPL";
  want.side = "SELL";
  want.tif = "GTC";
  want.time_in_force = "GTC";
  want.quantity = -100;
  want.instruments = json::parse(R"({"MSFT":1,"AAPL":2})");
  want.created_time = 1700000000123;
  want.modified_time = 1700000030000;
  want.last_fill_time = 1700000060999;
  want.issue_time = "2023-11-14T22:13:20Z";
  want.transaction_time = "2023-11-14T22:14:20Z";
  EXPECT_EQ(o, want);

  struct Case {
    const char* order;
    json account;
    std::optional<std::string> side, issue, transaction, acct, instrument, tif;
  };
  // Only absent fields are filled in: an empty side or account that was sent stays empty, and a
  // sent tif wins over timeInForce. Zero and -0.0 count as BUY. An empty envelope id leaves
  // account unset, while 7 gives "7". Without lastFillTime the transaction time falls back to
  // modifiedTime, where -1000 gives the second before 1970 and -1 gives an empty text. instruments
  // yields a name only as an object with a key.
  const Case cases[] = {
      {R"({"quantity":0})", "A", "BUY", {}, {}, "A", {}, {}},
      {R"({"quantity":-0.0})", "A", "BUY", {}, {}, "A", {}, {}},
      {R"({})", nullptr, {}, {}, {}, {}, {}, {}},
      {R"({"createdTime":0,"modifiedTime":-1000})",
       "",
       {},
       "1970-01-01T00:00:00Z",
       "1969-12-31T23:59:59Z",
       {},
       {},
       {}},
      {R"({"modifiedTime":-1})", 7, {}, {}, "", "7", {}, {}},
      {R"({"side":"","quantity":-1,"account":"","issueTime":"x","createdTime":0,)"
       R"("transactionTime":"y","lastFillTime":0,"instrument":"I","instruments":{"Z":1},)"
       R"("tif":"DAY","timeInForce":"GTC"})",
       "A", "", "x", "y", "", "I", "DAY"},
      {R"({"instruments":{}})", nullptr, {}, {}, {}, {}, {}, {}},
      {R"({"instruments":["X"]})", nullptr, {}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    core::Order got = completed(c.order, c.account);
    EXPECT_EQ(got.side, c.side);
    EXPECT_EQ(got.issue_time, c.issue);
    EXPECT_EQ(got.transaction_time, c.transaction);
    EXPECT_EQ(got.account, c.acct);
    EXPECT_EQ(got.instrument, c.instrument);
    EXPECT_EQ(got.tif, c.tif);
  }
}

TEST(ParseMessage, Positions) {
  core::Position p;
  p.uid = "U1";
  p.account_id = "ACC";
  p.position_key = core::PositionKey{"42", "PC1"};
  p.quantity = 10;
  p.time = 1700000000000;
  p.take_profit = json::parse(R"({"p":1})");
  p.symbol = "AAPL";
  // Its account_id stays unset even under an envelope for ENV: unlike orders, positions do not
  // take over the envelope's id.
  core::Position bare;
  bare.quantity = -3;
  // By position, time is the 9th entry, takeProfit the 12th and symbol the 14th, so the number of
  // nulls between them matters. Entries left off the end count as absent, as in
  // [null,null,null,-3]. The instrumentId 42 is sent as a number and kept as text.
  run({
      {"object form",
       "POSITIONS",
       "ENV",
       R"([{"uid":"U1","accountId":"ACC","positionKey":{"instrumentId":42,"positionCode":"PC1"},)"
       R"("quantity":10,"time":1700000000000,"takeProfit":{"p":1},"symbol":"AAPL"},)"
       R"({"quantity":-3}])",
       msg::Positions{"ENV", {p, bare}},
       {R"([ws] POSITIONS raw body: [{"accountId":"ACC","positionKey":{"instrumentId":42,)"
        R"("positionCode":"PC1"},"quantity":10,"symbol":"AAPL","takeProfit":{"p":1},)"
        R"("time":1700000000000,"uid":"U1"},{"quantity":-3}])"}},
      {"array form",
       "POSITIONS",
       nullptr,
       R"([["U1","ACC",[42,"PC1"],10,null,null,null,null,1700000000000,null,null,{"p":1},null,)"
       R"("AAPL"],[null,null,null,-3]])",
       msg::Positions{"", {p, bare}},
       {R"([ws] POSITIONS raw body: [["U1","ACC",[42,"PC1"],10,null,null,null,null,)"
        R"(1700000000000,null,null,{"p":1},null,"AAPL"],[null,null,null,-3]])"}},
      {"text quantity",
       "POSITIONS",
       nullptr,
       R"([{"quantity":"10"}])",
       unknown("POSITIONS", R"([{"quantity":"10"}])"),
       {R"([ws] POSITIONS raw body: [{"quantity":"10"}])",
        "[ws] Failed to parse POSITIONS body: {err}"}},
  });
}

// Serves quotes and trades alike: a quote leaves volume unset, a trade leaves bid and ask unset.
core::PriceQuote quote(std::string symbol, std::optional<double> bid, std::optional<double> ask,
                       std::optional<double> last, std::optional<int64_t> ts,
                       std::optional<int64_t> volume = std::nullopt) {
  return core::PriceQuote{std::move(symbol), bid, ask, last, ts, volume};
}

TEST(ParseMessage, Quotes) {
  // markPrice becomes last and date becomes ts. An entry with no symbol or a null one is dropped
  // without a log line, but an empty symbol is kept. A figure of the wrong kind or a sixth
  // position instead turns the whole list into Unknown.
  run({
      {"object and array forms",
       "QUOTE",
       nullptr,
       R"([{"symbol":"AAPL","bid":1.25,"ask":1.5,"markPrice":1.3,"date":1700000000000},)"
       R"(["MSFT",10,11],{"bid":1},{"symbol":null},{"symbol":""}])",
       msg::Quotes{{quote("AAPL", 1.25, 1.5, 1.3, 1700000000000),
                    quote("MSFT", 10, 11, std::nullopt, std::nullopt),
                    quote("", std::nullopt, std::nullopt, std::nullopt, std::nullopt)}},
       {}},
      {"no symbols", "QUOTE", nullptr, R"([{"bid":1},[null,2]])", msg::Quotes{}, {}},
      {"text bid",
       "QUOTE",
       nullptr,
       R"([{"symbol":"A","bid":"1.25"}])",
       unknown("QUOTE", R"([{"symbol":"A","bid":"1.25"}])"),
       {"[ws] Failed to parse QUOTE body: {err}"}},
      {"six positions",
       "QUOTE",
       nullptr,
       R"([["A",1,2,3,4,5]])",
       unknown("QUOTE", R"([["A",1,2,3,4,5]])"),
       {"[ws] Failed to parse QUOTE body: {err}"}},
      {"object body",
       "QUOTE",
       nullptr,
       R"({"symbol":"A"})",
       unknown("QUOTE", R"({"symbol":"A"})"),
       {"[ws] Failed to parse QUOTE body: {err}"}},
  });
}

TEST(ParseMessage, Trades) {
  // The volume carried over is volume, 1000, and not quantity, 5; by position it is the third
  // entry. time must be a JSON integer, so 12.0 is refused just as 12.5 is. lastDirection does not
  // reach the result, yet a text there still fails the body.
  run({
      {"object and array forms",
       "TRADE",
       nullptr,
       R"([{"symbol":"AAPL","last":10.5,"volume":1000,"quantity":5,"time":1700000000000,)"
       R"("lastDirection":1},["MSFT",20,7],{"last":3}])",
       msg::Trades{{quote("AAPL", std::nullopt, std::nullopt, 10.5, 1700000000000, 1000),
                    quote("MSFT", std::nullopt, std::nullopt, 20, std::nullopt, 7)}},
       {}},
      {"fractional time",
       "TRADE",
       nullptr,
       R"([{"symbol":"A","time":12.5}])",
       unknown("TRADE", R"([{"symbol":"A","time":12.5}])"),
       {"[ws] Failed to parse TRADE body: {err}"}},
      {"time with .0",
       "TRADE",
       nullptr,
       R"([{"symbol":"A","time":12.0}])",
       unknown("TRADE", R"([{"symbol":"A","time":12.0}])"),
       {"[ws] Failed to parse TRADE body: {err}"}},
      {"bad direction",
       "TRADE",
       nullptr,
       R"([{"symbol":"A","lastDirection":"UP"}])",
       unknown("TRADE", R"([{"symbol":"A","lastDirection":"UP"}])"),
       {"[ws] Failed to parse TRADE body: {err}"}},
  });
}

TEST(ParseMessage, Summaries) {
  // The expected msg::Summaries{} names no figures, so these rows check which ones are accepted:
  // numbers, null, and text that reads as a number, with "NaN", "nan" and "1e3" among them. The
  // text "x1" fails the body, and its error is spelled out in full.
  run({
      {"three summaries",
       "SUMMARY",
       nullptr,
       R"([{"symbol":"A","dayHigh":"NaN","dayLow":1.5,"dayOpen":"2.5","openInterest":3},)"
       R"(["B","nan",null,1],{"symbol":"C","prevDayClose":"1e3"}])",
       msg::Summaries{},
       {}},
      {"bad text number",
       "SUMMARY",
       nullptr,
       R"([{"symbol":"A","dayHigh":"x1"}])",
       unknown("SUMMARY", R"([{"symbol":"A","dayHigh":"x1"}])"),
       {"[ws] Failed to parse SUMMARY body: invalid float literal"}},
  });
}

}  // namespace
}  // namespace morvalen::dxtrade
