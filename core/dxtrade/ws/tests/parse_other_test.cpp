/*
 * Feeds stream messages, each a type keyword with a JSON body, through parse and compares the
 * resulting DxTradeMessage as a whole, together with the debug lines written on the way. Tables of
 * cases go through run, and small builder functions make the expected records. Where one record's
 * rules need closer checks, order_request and update_request parse a single record and hand it
 * back for field-by-field tests. A body that does not fit its type is expected back as unknown,
 * carrying the same keyword and body.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/dxtrade/ws/parse_message.hpp"
#include "core/dxtrade/ws/tests/debug_capture.hpp"
#include "core/dxtrade/ws/tests/message_fixtures.hpp"
#include "core/dxtrade/ws/value_text.hpp"

namespace morvalen::dxtrade {
namespace {

using core::ShortLocateStatus;
using nlohmann::json;
using testing::line_matches;
using testing::parse;
using testing::unknown;

// One row of a table. The lines are patterns for line_matches rather than literal texts, because
// {err} holds the place of an error text that the test does not pin down. An empty list of lines
// asserts that parsing logs nothing.
struct Case {
  const char* name;
  std::string type;
  std::string body;
  DxTradeMessage expected;
  std::vector<std::string> lines;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture has to exist before parse runs, and a fresh one per case keeps the lines of one
    // case out of the next.
    testing::DebugCapture capture;
    EXPECT_TRUE(parse(c.type, c.body) == c.expected);
    const auto lines = capture.lines();
    // A count mismatch returns from run here, so the loop below cannot index past c.lines; the
    // cases after it are then not run.
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(line_matches(c.lines[i], lines[i])) << lines[i];
  }
}

bool is_now_text(const std::string& s) {
  // The comparison with "2020" works on text because year-first dates sort by time. It turns away
  // "1970-01-01T00:00:00Z", which has the right pattern but would mean that a zero time was used
  // instead of the clock.
  return std::regex_match(s, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")) && s > "2020";
}

// In the array form the outer array holds the record's fields by position, so the list of codes
// sits one level deeper: [["LOC1","LOC2"]] is one field. That is why ["LOC1"] fails (a text where
// a list belongs) and [["A"],["B"]] fails (two fields for a record of one). A missing key or an
// empty array gives an empty list, but an explicit null is an error.
TEST(ParseMessage, ShortLocateDestinations) {
  const std::string fail = "[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: {err}";
  run({
      {"object form",
       "SHORT_LOCATE_DESTINATIONS",
       R"({"destinationCodes":["LOC1","LOC2"]})",
       msg::ShortLocateDestinations{{"LOC1", "LOC2"}},
       {}},
      {"array form",
       "SHORT_LOCATE_DESTINATIONS",
       R"([["LOC1","LOC2"]])",
       msg::ShortLocateDestinations{{"LOC1", "LOC2"}},
       {}},
      {"empty object", "SHORT_LOCATE_DESTINATIONS", "{}", msg::ShortLocateDestinations{}, {}},
      {"empty array", "SHORT_LOCATE_DESTINATIONS", "[]", msg::ShortLocateDestinations{}, {}},
      {"null list",
       "SHORT_LOCATE_DESTINATIONS",
       R"({"destinationCodes":null})",
       unknown("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":null})"),
       {fail}},
      {"bare texts",
       "SHORT_LOCATE_DESTINATIONS",
       R"(["LOC1"])",
       unknown("SHORT_LOCATE_DESTINATIONS", R"(["LOC1"])"),
       {fail}},
      {"two lists",
       "SHORT_LOCATE_DESTINATIONS",
       R"([["A"],["B"]])",
       unknown("SHORT_LOCATE_DESTINATIONS", R"([["A"],["B"]])"),
       {fail}},
  });
}

core::ShortLocateRequest request(std::string id, std::string symbol, int64_t qty,
                                 std::string destination, ShortLocateStatus status,
                                 std::optional<core::ShortLocateQuote> quote, std::string created) {
  // Members are filled by position. Several of them are strings, so a reordering in
  // ShortLocateRequest could still compile while putting values in the wrong fields.
  return core::ShortLocateRequest{
      std::move(id),    std::move(symbol), qty, std::move(destination), status,
      std::move(quote), std::move(created)};
}

// The raw body is logged before it is parsed, so a failing case expects two lines, the raw body
// and then the error, and a good one expects just the first.
TEST(ParseMessage, ShortLocateOrders) {
  // The two times are epoch milliseconds and lose their fraction: createdTime 1700000000123
  // becomes 22:13:20, and expiresIn, an instant and not a duration, lies 300 seconds later at
  // 22:18:20. The numeric orderId -12 becomes the text "-12", and provider becomes the
  // destination.
  const std::string full =
      R"({"orderId":-12,"accountId":"ACC","accountCode":"C","createdTime":1700000000123,)"
      R"("state":"LOCATE_OFFER_RECEIVED","symbol":"GME","requestedQuantity":500,)"
      R"("offerQuantity":400,"filledQuantity":0,"offerPrice":0.05,"fillPrice":0,)"
      R"("totalPrice":20,"provider":"LOC1","expiresIn":1700000300000,"rejectReason":null})";
  // The same fields in the same order as the object above, without names. The last one,
  // rejectReason, is left off, which shows that an array may stop early.
  const std::string as_array =
      R"([7,"ACC","C",1700000000000,"LOCATE_FILLED","AMC",100,0,0,0.5,0,0,"LOC2",1])";
  const auto first = request("-12", "GME", 500, "LOC1", ShortLocateStatus::Quoted,
                             core::ShortLocateQuote{400, 0.05, 20, "2023-11-14T22:18:20Z"},
                             "2023-11-14T22:13:20Z");
  // No quote is expected, although the array has an offer price of 0.5 and an expiry of 1, because
  // its offer quantity is 0.
  const auto second = request("7", "AMC", 100, "LOC2", ShortLocateStatus::Accepted, std::nullopt,
                              "2023-11-14T22:13:20Z");
  const std::string fail = "[ws] Failed to parse SHORT_LOCATE_ORDER body: {err}";
  // One bad record fails the whole body: in "no order id" the first record is good, yet nothing of
  // it is kept. A null provider is an error, while a null rejectReason in the full object is
  // accepted. The body must be a list, so a single object is refused too.
  run({
      {"object and array forms",
       "SHORT_LOCATE_ORDER",
       "[" + full + "," + as_array + "]",
       msg::ShortLocateOrders{{first, second}},
       {"[ws] SHORT_LOCATE_ORDER raw body: " +
        json_compact_text(json::parse("[" + full + "," + as_array + "]"))}},
      {"empty list",
       "SHORT_LOCATE_ORDER",
       "[]",
       msg::ShortLocateOrders{},
       {"[ws] SHORT_LOCATE_ORDER raw body: []"}},
      {"single object",
       "SHORT_LOCATE_ORDER",
       R"({"orderId":1})",
       unknown("SHORT_LOCATE_ORDER", R"({"orderId":1})"),
       {R"([ws] SHORT_LOCATE_ORDER raw body: {"orderId":1})", fail}},
      {"no order id",
       "SHORT_LOCATE_ORDER",
       R"([{"orderId":1},{"symbol":"A"}])",
       unknown("SHORT_LOCATE_ORDER", R"([{"orderId":1},{"symbol":"A"}])"),
       {R"([ws] SHORT_LOCATE_ORDER raw body: [{"orderId":1},{"symbol":"A"}])", fail}},
      {"fractional id",
       "SHORT_LOCATE_ORDER",
       R"([{"orderId":1.5}])",
       unknown("SHORT_LOCATE_ORDER", R"([{"orderId":1.5}])"),
       {R"([ws] SHORT_LOCATE_ORDER raw body: [{"orderId":1.5}])", fail}},
      {"null provider",
       "SHORT_LOCATE_ORDER",
       R"([{"orderId":1,"provider":null}])",
       unknown("SHORT_LOCATE_ORDER", R"([{"orderId":1,"provider":null}])"),
       {R"([ws] SHORT_LOCATE_ORDER raw body: [{"orderId":1,"provider":null}])", fail}},
  });
}

// The one request of a SHORT_LOCATE_ORDER body holding `wire`.
core::ShortLocateRequest order_request(const std::string& wire) {
  auto m = parse("SHORT_LOCATE_ORDER", "[" + wire + "]");
  auto* orders = std::get_if<msg::ShortLocateOrders>(&m);
  // This is EXPECT and not ASSERT because ASSERT can only be used in functions returning void. On
  // failure the caller gets a default record, so its own checks go on without reading a missing
  // element.
  EXPECT_TRUE(orders && orders->requests.size() == 1) << wire;
  return orders && orders->requests.size() == 1 ? orders->requests[0] : core::ShortLocateRequest{};
}

TEST(ParseMessage, ShortLocateOrderStates) {
  // States match exactly and by case: "locate_filled" is Pending although "LOCATE_FILLED" is
  // Accepted. An empty or unrecognised state also falls back to Pending rather than failing the
  // message.
  const std::pair<const char*, ShortLocateStatus> states[] = {
      {"PRICE_INQUIRED", ShortLocateStatus::Pending},
      {"LOCATE_OFFER_RECEIVED", ShortLocateStatus::Quoted},
      {"LOCATE_OFFER_ACCEPTED", ShortLocateStatus::Accepted},
      {"LOCATE_FILLED", ShortLocateStatus::Accepted},
      {"locate_filled", ShortLocateStatus::Pending},
      {"REJECTED", ShortLocateStatus::Failed},
      {"EXPIRED", ShortLocateStatus::Expired},
      {"", ShortLocateStatus::Pending},
      {"SOMETHING", ShortLocateStatus::Pending},
  };
  for (const auto& [state, status] : states) {
    EXPECT_EQ(
        order_request(R"({"orderId":1,"createdTime":1,"state":")" + std::string(state) + "\"}")
            .status,
        status)
        << state;
  }
  // Quote and times.
  auto r = order_request(R"({"orderId":1,"offerQuantity":0,"offerPrice":2})");
  // The offer quantity decides whether there is a quote, so a price of 2 with quantity 0 gives
  // none. The missing createdTime is replaced by the current time.
  EXPECT_FALSE(r.quote);
  EXPECT_TRUE(is_now_text(r.created_at)) << r.created_at;
  // An expiry of 1 ms is a real instant and is cut to second 0. A negative createdTime such as -5
  // is treated like a missing one and gives the current time.
  r = order_request(R"({"orderId":1,"offerQuantity":1,"expiresIn":1,"createdTime":-5})");
  // Stops the test here if there is no quote, since the next line dereferences it.
  ASSERT_TRUE(r.quote);
  EXPECT_EQ(r.quote->expires_at, "1970-01-01T00:00:00Z");
  EXPECT_TRUE(is_now_text(r.created_at));
  // An expiresIn of 0 means no expiry and gives an empty text, not 1970. A createdTime of 999 is
  // positive, so it is used and cut down to second 0.
  r = order_request(R"({"orderId":1,"offerQuantity":1,"expiresIn":0,"createdTime":999})");
  EXPECT_EQ(r.quote->expires_at, "");
  EXPECT_EQ(r.created_at, "1970-01-01T00:00:00Z");
  // A time beyond the calendar gives an empty text, with no fallback to the current time.
  r = order_request(R"({"orderId":1,"createdTime":9223372036854775807})");
  EXPECT_EQ(r.created_at, "");
}

TEST(ParseMessage, ShortLocateUpdate) {
  // Expected from both bodies below. The total of 12.5 is the one sent and not 250 times 0.04,
  // which would be 10, so this also proves that a given totalCost is not recomputed.
  const auto quoted = request("L1", "GME", 300, "LOC1", ShortLocateStatus::Quoted,
                              core::ShortLocateQuote{250, 0.04, 12.5, "2024-01-01T00:00:00Z"},
                              "2023-11-14T22:13:20Z");
  // Pairs of fields compete here, and the losing one holds a different value so that a wrong
  // choice shows: id L1 beats requestId R1, requestedQuantity 300 beats quantity 9, ratePerShare
  // 0.04 beats rate 0.9, and expiresAt beats expirationTime 0.
  const std::string object_body =
      R"({"id":"L1","requestId":"R1","symbol":"GME","requestedQuantity":300,"quantity":9,)"
      R"("destination":"LOC1","status":"OFFER","availableQuantity":250,"rate":0.9,)"
      R"("ratePerShare":0.04,"totalCost":12.5,"expiresAt":"2024-01-01T00:00:00Z",)"
      R"("expirationTime":0,"createdTime":1700000000000,"message":"hi"})";
  // Positions follow the object's field order, with null for each alternative field that is not
  // used. The trailing message is left off.
  const std::string array_body =
      R"(["L1",null,"GME",300,null,"LOC1","OFFER",250,null,0.04,12.5,"2024-01-01T00:00:00Z",)"
      R"(null,1700000000000])";
  std::vector<Case> cases;
  // The four keywords share one record and one set of rules; only the keyword in the log lines and
  // in the unknown result differs.
  for (const char* type : {"SHORT_LOCATE_UPDATE", "SHORT_LOCATE_QUOTE", "SHORT_LOCATE_STATUS",
                           "SHORT_LOCATE_REQUEST"}) {
    const std::string t = type;
    // The expected line is built with json_compact_text because the logged body is the compact
    // form with sorted keys, not the text as it was sent.
    cases.push_back({type,
                     t,
                     object_body,
                     msg::ShortLocateUpdate{quoted},
                     {"[ws] " + t + " raw body: " + json_compact_text(json::parse(object_body))}});
    cases.push_back({type,
                     t,
                     array_body,
                     msg::ShortLocateUpdate{quoted},
                     {"[ws] " + t + " raw body: " + json_compact_text(json::parse(array_body))}});
    // An empty object can be read as a record but has no id to build a request from, so it gets
    // the "convert" line. The next case, with a number as id, already fails in reading and gets
    // the "parse" line.
    cases.push_back({type,
                     t,
                     "{}",
                     unknown(t, "{}"),
                     {"[ws] " + t + " raw body: {}",
                      "[ws] Failed to convert " + t + " body to ShortLocateRequest"}});
    cases.push_back(
        {type,
         t,
         R"({"id":5})",
         unknown(t, R"({"id":5})"),
         {"[ws] " + t + R"( raw body: {"id":5})", "[ws] Failed to parse " + t + " body: {err}"}});
  }
  // The second-choice fields are used when the first are absent. With no availableQuantity the
  // quote takes the requested 300, and with no totalCost the total is 300 times 0.02, or 6. A
  // createdTime of 0 is accepted as 1970 here, and a missing status stays Pending even though
  // there is a quote.
  cases.push_back(
      {"quantity and rate",
       "SHORT_LOCATE_UPDATE",
       R"({"requestId":"R","quantity":300,"rate":0.02,"createdTime":0})",
       msg::ShortLocateUpdate{request("R", "", 300, "", ShortLocateStatus::Pending,
                                      core::ShortLocateQuote{300, 0.02, 300 * 0.02, ""},
                                      "1970-01-01T00:00:00Z")},
       {R"([ws] SHORT_LOCATE_UPDATE raw body: {"createdTime":0,"quantity":300,"rate":0.02,)"
        R"("requestId":"R"})"}});
  run(cases);
}

// The request of a SHORT_LOCATE_UPDATE body.
core::ShortLocateRequest update_request(const std::string& body) {
  auto m = parse("SHORT_LOCATE_UPDATE", body);
  auto* u = std::get_if<msg::ShortLocateUpdate>(&m);
  // As in order_request, a failure is recorded and a default record returned, so the caller never
  // dereferences a null pointer.
  EXPECT_TRUE(u) << body;
  return u ? u->request : core::ShortLocateRequest{};
}

TEST(ParseMessage, ShortLocateUpdateRules) {
  // Whole words are matched, not prefixes: REJECTED_BY_USER is Declined while REJECTED is Failed.
  // The lower-case "quoted" is not recognised and gives Pending.
  const std::pair<const char*, ShortLocateStatus> statuses[] = {
      {"PENDING", ShortLocateStatus::Pending},
      {"SUBMITTED", ShortLocateStatus::Pending},
      {"PROCESSING", ShortLocateStatus::Pending},
      {"QUOTED", ShortLocateStatus::Quoted},
      {"OFFER", ShortLocateStatus::Quoted},
      {"AVAILABLE", ShortLocateStatus::Quoted},
      {"ACCEPTED", ShortLocateStatus::Accepted},
      {"FILLED", ShortLocateStatus::Accepted},
      {"CONFIRMED", ShortLocateStatus::Accepted},
      {"DECLINED", ShortLocateStatus::Declined},
      {"REJECTED_BY_USER", ShortLocateStatus::Declined},
      {"EXPIRED", ShortLocateStatus::Expired},
      {"TIMEOUT", ShortLocateStatus::Expired},
      {"FAILED", ShortLocateStatus::Failed},
      {"REJECTED", ShortLocateStatus::Failed},
      {"ERROR", ShortLocateStatus::Failed},
      {"quoted", ShortLocateStatus::Pending},
  };
  for (const auto& [text, status] : statuses) {
    EXPECT_EQ(update_request(R"({"id":"1","status":")" + std::string(text) + "\"}").status, status)
        << text;
  }
  EXPECT_EQ(update_request(R"({"id":"1"})").status, ShortLocateStatus::Pending);

  // A requestId alone is enough to identify the request; the quantity is then 0 and the creation
  // time is the current one.
  auto r = update_request(R"({"requestId":"R9"})");
  EXPECT_EQ(r.id, "R9");
  EXPECT_EQ(r.requested_quantity, 0);
  EXPECT_FALSE(r.quote);
  EXPECT_TRUE(is_now_text(r.created_at)) << r.created_at;

  EXPECT_EQ(update_request(R"({"id":"A","requestId":"B"})").id, "A");
  // A total cost and an expiry do not make a quote by themselves; the cases below show that an
  // available quantity or a rate does.
  EXPECT_FALSE(
      update_request(R"({"id":"A","totalCost":5,"expiresAt":"x","expirationTime":1})").quote);
  // An expiresAt that is present but empty still wins over expirationTime, so the expiry is empty
  // and not second 1 of 1970. The missing rate counts as 0, which makes the total 0 as well.
  r = update_request(R"({"id":"A","availableQuantity":10,"expiresAt":"","expirationTime":1000})");
  ASSERT_TRUE(r.quote);
  EXPECT_EQ(r.quote->expires_at, "");
  EXPECT_EQ(r.quote->rate_per_share, 0.0);
  EXPECT_EQ(r.quote->total_cost, 0.0);
  // A rate alone makes a quote: its quantity is the requested 4 and its total 4 times 0.5, or 2.
  // An expirationTime of -1 is before 1970 and not a whole second, so its text is empty.
  r = update_request(R"({"id":"A","ratePerShare":0.5,"requestedQuantity":4,"expirationTime":-1})");
  EXPECT_EQ(r.quote, (core::ShortLocateQuote{4, 0.5, 2.0, ""}));
  r = update_request(R"({"id":"A","rate":0.5,"expirationTime":1700000000999})");
  // With no quantity of either kind the quote holds 0 shares and a total of 0. The 999 ms of the
  // expiry are dropped. The extra parentheses keep the macro from splitting its arguments at the
  // commas inside the braces.
  EXPECT_EQ(r.quote, (core::ShortLocateQuote{0, 0.5, 0.0, "2023-11-14T22:13:20Z"}));
}

// No field of an instrument is required, so the empty array in the first case gives a default
// record. A field of the wrong kind is still an error for the whole list, as with precision 1.5 or
// a number among the additional fields, whose values must be texts.
TEST(ParseMessage, Instruments) {
  core::Instrument a;
  a.id = "42";
  a.symbol = "AAPL";
  a.precision = 2;
  a.lot_size = 1;
  a.open = true;
  a.additional_fields = std::map<std::string, std::string>{{"EASY_TO_BORROW", "true"}};
  // Sent as an array whose third place is null, so just the id, symbol and type are set and the
  // rest keeps its defaults.
  core::Instrument b;
  b.id = "X1";
  b.symbol = "MSFT";
  b.instrument_type = "STOCK";
  const std::string fail = "[ws] Failed to parse INSTRUMENTS body: {err}";
  run({
      {"object and array forms",
       "INSTRUMENTS",
       R"([{"id":42,"symbol":"AAPL","precision":2,"lotSize":1,"open":true,)"
       R"("additionalFields":{"EASY_TO_BORROW":"true"}},["X1","MSFT",null,"STOCK"],[]])",
       msg::Instruments{{a, b, core::Instrument{}}},
       {}},
      {"empty list", "INSTRUMENTS", "[]", msg::Instruments{}, {}},
      {"fractional precision",
       "INSTRUMENTS",
       R"([{"precision":1.5}])",
       unknown("INSTRUMENTS", R"([{"precision":1.5}])"),
       {fail}},
      {"non-text field",
       "INSTRUMENTS",
       R"([{"additionalFields":{"a":1}}])",
       unknown("INSTRUMENTS", R"([{"additionalFields":{"a":1}}])"),
       {fail}},
  });
}

TEST(ParseMessage, DefaultRoutes) {
  const std::string fail = "[ws] Failed to parse DORU_DEFAULT_BROKERAGE_ROUTING: {err}";
  // The quote mark inside R"2 tests escaping in the log line. An account with no routes, ACC2,
  // must be kept and not dropped.
  msg::DefaultRoutes routes{{{"ACC1", {{"STOCK", "SMART"}, {"OPTION", "R\"2"}}}, {"ACC2", {}}}};
  // The logged map has sorted keys, so OPTION comes before STOCK whatever the order sent, and a
  // space after each colon and comma, unlike the compact raw bodies above. The defaultRoutes key
  // is required: {} fails, while an empty map under that key is a valid result.
  run({
      {"object form",
       "DORU_DEFAULT_BROKERAGE_ROUTING",
       R"({"defaultRoutes":{"ACC1":{"STOCK":"SMART","OPTION":"R\"2"},"ACC2":{}}})",
       routes,
       {R"([ws] DEFAULT_ROUTES: {"ACC1": {"OPTION": "R\"2", "STOCK": "SMART"}, "ACC2": {}})"}},
      {"array form",
       "DORU_DEFAULT_BROKERAGE_ROUTING",
       R"([{"ACC1":{"STOCK":"SMART","OPTION":"R\"2"},"ACC2":{}}])",
       routes,
       {R"([ws] DEFAULT_ROUTES: {"ACC1": {"OPTION": "R\"2", "STOCK": "SMART"}, "ACC2": {}})"}},
      {"empty routes",
       "DORU_DEFAULT_BROKERAGE_ROUTING",
       R"({"defaultRoutes":{}})",
       msg::DefaultRoutes{},
       {"[ws] DEFAULT_ROUTES: {}"}},
      {"empty object",
       "DORU_DEFAULT_BROKERAGE_ROUTING",
       "{}",
       unknown("DORU_DEFAULT_BROKERAGE_ROUTING", "{}"),
       {"[ws] Failed to parse DORU_DEFAULT_BROKERAGE_ROUTING: missing field `defaultRoutes`"}},
      {"empty array",
       "DORU_DEFAULT_BROKERAGE_ROUTING",
       "[]",
       unknown("DORU_DEFAULT_BROKERAGE_ROUTING", "[]"),
       {fail}},
      {"two values",
       "DORU_DEFAULT_BROKERAGE_ROUTING",
       "[{},{}]",
       unknown("DORU_DEFAULT_BROKERAGE_ROUTING", "[{},{}]"),
       {fail}},
  });
}

// A good body logs the number of keys and none of the settings themselves. Values must be texts,
// so a bare true fails the body, and the settings key may not be missing.
TEST(ParseMessage, UserSettings) {
  const std::string fail = "[ws] Failed to parse USER_SETTINGS: {err}";
  msg::UserSettings settings{{{"a", "1"}, {"b", "x"}}};
  run({
      {"object form",
       "USER_SETTINGS",
       R"({"settings":{"a":"1","b":"x"}})",
       settings,
       {"[ws] USER_SETTINGS: 2 keys"}},
      {"array form",
       "USER_SETTINGS",
       R"([{"a":"1","b":"x"}])",
       settings,
       {"[ws] USER_SETTINGS: 2 keys"}},
      {"flag value",
       "USER_SETTINGS",
       R"({"settings":{"a":true}})",
       unknown("USER_SETTINGS", R"({"settings":{"a":true}})"),
       {fail}},
      {"no settings",
       "USER_SETTINGS",
       "{}",
       unknown("USER_SETTINGS", "{}"),
       {"[ws] Failed to parse USER_SETTINGS: missing field `settings`"}},
  });
}

core::LadderBookWire book(std::string symbol, std::string model,
                          std::vector<core::LadderLevelWire> bids,
                          std::vector<core::LadderLevelWire> asks) {
  // The builders for ladder records start from a default record and set named members, so members
  // they do not touch keep the defaults that the parser is also expected to leave.
  core::LadderBookWire b;
  b.order_book_symbol.symbol = std::move(symbol);
  b.order_book_symbol.model_filter = std::move(model);
  b.bids = std::move(bids);
  b.asks = std::move(asks);
  return b;
}

core::LadderLevelWire level(double price, int64_t size,
                            std::vector<core::LadderExchangeWire> exchanges = {}) {
  core::LadderLevelWire l;
  l.price = price;
  l.size = size;
  l.market_maker_t_os = std::move(exchanges);
  return l;
}

core::LadderExchangeWire exchange(std::string code, int64_t size) {
  core::LadderExchangeWire x;
  x.exchange_code = std::move(code);
  x.size = size;
  return x;
}

// Objects and arrays are mixed at each depth. ["ARCA"] is an exchange without a size, which
// becomes 0; [10.6,100] is a level given as price and size; [["MSFT","MM"]] is a book holding
// nothing but its symbol record. Bids and asks may be missing, but a book without its symbol
// record fails the whole message.
TEST(ParseMessage, Ladder) {
  const std::string fail = "[ws] Failed to parse LADDER body: {err}";
  run({
      {"object and array forms",
       "LADDER",
       R"([{"orderBookSymbol":{"symbol":"AAPL","modelFilter":"ORDER"},)"
       R"("bids":[{"price":10.5,"size":300,"marketMakerTOs":[{"exchangeCode":"NSDQ","size":200},)"
       R"(["ARCA"]]}],"asks":[[10.6,100]]},[["MSFT","MM"]]])",
       msg::Ladder{
           {book("AAPL", "ORDER", {level(10.5, 300, {exchange("NSDQ", 200), exchange("ARCA", 0)})},
                 {level(10.6, 100)}),
            book("MSFT", "MM", {}, {})}},
       {}},
      {"empty list", "LADDER", "[]", msg::Ladder{}, {}},
      {"no symbol record",
       "LADDER",
       R"([{"bids":[]}])",
       unknown("LADDER", R"([{"bids":[]}])"),
       {fail}},
  });
}

TEST(ParseMessage, TimeAndSale) {
  core::TimeAndSaleEntryWire e1;
  e1.time = 1700000000000;
  e1.exchange_code = "NSDQ";
  e1.price = 10.5;
  e1.size = 100;
  e1.sale_type = "T";
  // Expected from [1700000000001,null,10.6,5]: the null exchange and the missing sale type both
  // leave their defaults.
  core::TimeAndSaleEntryWire e2;
  e2.time = 1700000000001;
  e2.price = 10.6;
  e2.size = 5;
  core::TimeAndSaleSymbolWire a{"AAPL", {e1, e2}};
  core::TimeAndSaleSymbolWire b{"MSFT", {}};
  run({
      {"object and array forms",
       "TIME_AND_SALE",
       R"([{"symbol":"AAPL","list":[{"time":1700000000000,"exchangeCode":"NSDQ","price":10.5,)"
       R"("size":100,"type":"T"},[1700000000001,null,10.6,5]]},["MSFT"]])",
       msg::TimeAndSale{{a, b}},
       {}},
      {"no symbol",
       "TIME_AND_SALE",
       R"([{"list":[]}])",
       unknown("TIME_AND_SALE", R"([{"list":[]}])"),
       {"[ws] Failed to parse TIME_AND_SALE body: missing field `symbol`"}},
  });
}

TEST(ParseMessage, OrderRejections) {
  // Of the eight entries just the first and the last count. The others lack a reason or have an
  // empty one, have another category or status, have no parametersTO, or are not objects; each is
  // skipped without spoiling the rest. In the last entry orderKey is a number and not a text, so
  // the id comes from orderCode, C2.
  const std::string body =
      R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",)"
      R"("rejectReason":"No shares","symbol":"GME","orderKey":"K1","orderCode":"C1"}},)"
      R"({"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":""}},)"
      R"({"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED"}},)"
      R"({"messageCategory":"OTHER","parametersTO":{"orderStatus":"REJECTED","rejectReason":"r"}},)"
      R"({"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"FILLED","rejectReason":"r"}},)"
      R"({"messageCategory":"TRADE_LOG"},"text",)"
      R"({"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",)"
      R"("rejectReason":"Halted | closed","orderKey":5,"orderCode":"C2"}}])";
  ::testing::internal::CaptureStderr();
  auto m = parse("MESSAGE", body);
  // Ends the capture. Only one capture of standard error can be open at a time, so this has to
  // come before the next one starts.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(m == DxTradeMessage(msg::OrderRejectReasons{
                       {core::OrderRejection{"K1", "GME", "No shares"},
                        core::OrderRejection{"C2", "", "Halted | closed"}}}));
  EXPECT_NE(err.find("[ws] ORDER REJECTED: symbol=GME reason=No shares\n"), std::string::npos);
  EXPECT_NE(err.find("[ws] ORDER REJECTED: symbol= reason=Halted | closed\n"), std::string::npos);

  // The server's texts reach the line escaped.
  ::testing::internal::CaptureStderr();
  (void)parse("MESSAGE",
              R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",)"
              R"("rejectReason":"r\u001b[31m\nx","symbol":"G\u0007"}}])");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[ws] ORDER REJECTED: symbol=G\\u0007 reason=r\\u001b[31m\\nx\n");

  testing::DebugCapture capture;
  // An entry that is a rejection but has no reason. With nothing left to report, the whole message
  // becomes unknown rather than an empty list of rejections.
  const std::string none = R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":)"
                           R"("REJECTED","rejectReason":""}}])";
  EXPECT_TRUE(parse("MESSAGE", none) == unknown("MESSAGE", none));
  EXPECT_TRUE(parse("MESSAGE", R"({"a":1})") == unknown("MESSAGE", R"({"a":1})"));
  EXPECT_TRUE(parse("MESSAGE", "") == unknown("MESSAGE", ""));
  // Unlike the other types, a MESSAGE body of the wrong shape, or an empty one, leaves no debug
  // line.
  EXPECT_TRUE(capture.lines().empty());
}

// Keywords are matched by case: "ladder" with a body that LADDER would accept is still unknown.
// Such messages pass through without a debug line.
TEST(ParseMessage, UnknownKeyword) {
  testing::DebugCapture capture;
  EXPECT_TRUE(parse("ladder", "[]") == unknown("ladder", "[]"));
  EXPECT_TRUE(parse("NEWS", R"({"x":[1,2]})") == unknown("NEWS", R"({"x":[1,2]})"));
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace morvalen::dxtrade
