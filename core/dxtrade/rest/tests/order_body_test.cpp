/*
 * Pins the exact JSON text of order and close bodies, the parsing of instrument ids and the
 * make-up of request ids. Bodies are compared as whole strings, so member order and number
 * formatting count as much as the values. The order cases start from one market buy and change
 * only what each case is about, with a fixed request id to keep the text repeatable. The id tests
 * use the process's deck for format and range, and decks of their own where the full round or the
 * seed matters.
 */
#include "core/dxtrade/rest/order_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <regex>
#include <thread>

#include "core/dxtrade/rest/request_id.hpp"

namespace morvalen::dxtrade {
namespace {

// The base order. It sets no position effect, and the expected bodies show OPENING for it.
OrderArgs market_buy() {
  OrderArgs o;
  o.symbol = "AAPL";
  o.side = "BUY";
  o.order_type = "MARKET";
  o.quantity = 10;
  o.time_in_force = "DAY";
  o.instrument_id = "7001";
  return o;
}

const std::string kId = "gwt-uid-1234-tid";

// Prefix for the bodies without a route. With a route, additionalParameters sorts between
// accountId and legs, so that case spells out its whole text.
std::string body(const std::string& legs_and_rest) {
  return R"({"accountId":"A1",)" + legs_and_rest;
}

TEST(OrderBody, MembersInNameOrderForEveryOrderShape) {
  struct Case {
    std::string name;
    OrderArgs order;
    std::optional<std::string> route;
    std::string expected;
  };
  // Applies a change to a fresh copy of the base order, so no case sees another's changes.
  auto with = [](auto change) {
    OrderArgs o = market_buy();
    change(o);
    return o;
  };
  const std::string leg7001 =
      R"("legs":[{"instrumentId":7001,"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)";
  // The leg expected when no instrument id is set: the member is left out, not written as null.
  const std::string leg =
      R"("legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)";
  // The side alone decides the sign of the quantity: SELL of 10 gives -10, and BUY of -10 gives
  // 10. Which prices appear depends on the order type, not on which ones the order carries.
  const Case cases[] = {
      {"market buy", market_buy(), std::nullopt,
       body(
           leg7001 +
           R"("orderSide":"BUY","orderType":"MARKET","quantity":10,"requestId":"gwt-uid-1234-tid","timeInForce":"DAY"})")},
      {"sell is negative", with([](OrderArgs& o) { o.side = "SELL"; }), std::nullopt,
       body(
           leg7001 +
           R"("orderSide":"SELL","orderType":"MARKET","quantity":-10,"requestId":"gwt-uid-1234-tid","timeInForce":"DAY"})")},
      {"buy of a negative quantity", with([](OrderArgs& o) { o.quantity = -10; }), std::nullopt,
       body(
           leg7001 +
           R"("orderSide":"BUY","orderType":"MARKET","quantity":10,"requestId":"gwt-uid-1234-tid","timeInForce":"DAY"})")},
      {"fractional sell", with([](OrderArgs& o) {
         // A fraction keeps its decimals, while the whole quantity 10 elsewhere is written without
         // a decimal point.
         o.side = "SELL";
         o.quantity = 2.5;
         o.instrument_id.reset();
       }),
       std::nullopt,
       body(
           leg +
           R"("orderSide":"SELL","orderType":"MARKET","quantity":-2.5,"requestId":"gwt-uid-1234-tid","timeInForce":"DAY"})")},
      {"zero", with([](OrderArgs& o) {
         // Zero is the one whole quantity here that is written as a float, 0.0.
         o.quantity = 0;
         o.instrument_id.reset();
       }),
       std::nullopt,
       body(
           leg +
           R"("orderSide":"BUY","orderType":"MARKET","quantity":0.0,"requestId":"gwt-uid-1234-tid","timeInForce":"DAY"})")},
      {"market drops a limit price", with([](OrderArgs& o) {
         // Both prices are set, and neither may reach the body of a market order.
         o.limit_price = 5;
         o.stop_price = 4;
         o.instrument_id.reset();
       }),
       std::nullopt,
       body(
           leg +
           R"("orderSide":"BUY","orderType":"MARKET","quantity":10,"requestId":"gwt-uid-1234-tid","timeInForce":"DAY"})")},
      {"limit with route, closing", with([](OrderArgs& o) {
         // The limit price is kept and the stop price of 140 dropped. Prices stay floats, so 150
         // becomes 150.0, unlike a whole quantity, and the id "+42" becomes the number 42.
         o.order_type = "LIMIT";
         o.limit_price = 150;
         o.stop_price = 140;
         o.side = "SELL";
         o.position_effect = "CLOSING";
         o.instrument_id = "+42";
       }),
       "SMART",
       R"({"accountId":"A1","additionalParameters":{"DXBRO_ROUTING":"SMART"},"legs":[{"instrumentId":42,)"
       R"("positionEffect":"CLOSING","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":150.0,)"
       R"("orderSide":"SELL","orderType":"LIMIT","quantity":-10,"requestId":"gwt-uid-1234-tid",)"
       R"("timeInForce":"DAY"})"},
      {"limit without its price", with([](OrderArgs& o) {
         // A missing limit price leaves the member out; the body is still built.
         o.order_type = "LIMIT";
         o.instrument_id.reset();
       }),
       std::nullopt,
       body(
           leg +
           R"("orderSide":"BUY","orderType":"LIMIT","quantity":10,"requestId":"gwt-uid-1234-tid","timeInForce":"DAY"})")},
      {"stop", with([](OrderArgs& o) {
         // The mirror of the limit case: the stop price stays and the limit price of 1 is dropped.
         o.order_type = "STOP_MARKET";
         o.stop_price = 99.5;
         o.limit_price = 1;
         o.instrument_id.reset();
       }),
       std::nullopt,
       body(
           leg +
           R"("orderSide":"BUY","orderType":"STOP_MARKET","quantity":10,"requestId":"gwt-uid-1234-tid","stopPrice":99.5,"timeInForce":"DAY"})")},
      {"stop limit", with([](OrderArgs& o) {
         // The one type here that sends both prices.
         o.order_type = "STOP_LIMIT";
         o.stop_price = 99.5;
         o.limit_price = 100.25;
         o.instrument_id.reset();
       }),
       std::nullopt,
       body(
           leg +
           R"("limitPrice":100.25,"orderSide":"BUY","orderType":"STOP_LIMIT","quantity":10,"requestId":"gwt-uid-1234-tid","stopPrice":99.5,"timeInForce":"DAY"})")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(order_body(c.order, "A1", c.route, kId), c.expected) << c.name;
  // A quote in the symbol must be escaped, and an empty account is still written as an empty
  // string. The 16 characters compared are the length of that opening member with its comma.
  OrderArgs odd = market_buy();
  odd.symbol = "A\"B";
  EXPECT_EQ(order_body(odd, "", std::nullopt, kId).substr(0, 16), R"({"accountId":"",)");
  EXPECT_NE(order_body(odd, "", std::nullopt, kId).find(R"("symbol":"A\"B")"), std::string::npos);
}

// A single leading sign is accepted; a bare sign, a space, trailing text or a decimal point gives
// no id. The extremes of the 64-bit range parse, and 9223372036854775808, one past the maximum,
// gives none instead of wrapping.
TEST(OrderBody, InstrumentIds) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"7001", 7001},
      {"+42", 42},
      {"-5", -5},
      {"-", {}},
      {"+", {}},
      {"", {}},
      {"12a", {}},
      {" 1", {}},
      {"+-1", {}},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", {}},
      {"-9223372036854775808", INT64_MIN},
      {"1.0", {}}};
  for (const auto& [text, id] : cases)
    EXPECT_EQ(parse_instrument_id(text), id) << text;
}

// With no account the member disappears from positionKey, unlike an order body, which writes an
// empty account as "".
TEST(CloseBody, AccountLeftOutWhenNoneIsSelected) {
  EXPECT_EQ(close_body("A1", "P-1", "AAPL", kId),
            R"({"positionKey":{"accountId":"A1","positionCode":"P-1","symbol":"AAPL"},)"
            R"("requestId":"gwt-uid-1234-tid"})");
  EXPECT_EQ(
      close_body(std::nullopt, "P-1", "AAPL", kId),
      R"({"positionKey":{"positionCode":"P-1","symbol":"AAPL"},"requestId":"gwt-uid-1234-tid"})");
}

TEST(RequestIds, Format) {
  const std::regex order(R"(gwt-uid-\d{4}-tid-9)");
  // The third group must start with 4 and the fourth with 8, 9, a or b: the version and variant
  // marks of a random UUID.
  const std::regex close(
      R"(gwt-uid-\d{4}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  EXPECT_TRUE(std::regex_match(order_request_id("tid-9"), order));
  EXPECT_TRUE(std::regex_match(close_request_id(), close));
  EXPECT_EQ(order_request_id("").back(), '-');  // an empty tracking id ends the id in '-'
  for (int i = 0; i < 100; ++i) {
    const auto n = next_request_number();
    EXPECT_GE(n, 1000u);
    EXPECT_LE(n, 9999u);
  }
}

// Every round holds each number of 1000..9999 once, in an order of its own, also when two
// threads draw from the deck at once.
TEST(RequestIds, RoundsUseEveryNumberOnceInRandomOrder) {
  // A deck of its own with a fixed seed: draws elsewhere in the process cannot shift where its
  // rounds begin and end.
  RequestNumberDeck deck(42);
  std::vector<std::uint64_t> all(9000);
  std::iota(all.begin(), all.end(), 1000u);
  std::vector<std::uint64_t> first;
  // Exactly one round, which leaves the deck empty, so the threads' first draw below triggers the
  // refill.
  for (int i = 0; i < 9000; ++i)
    first.push_back(deck.draw());
  std::vector<std::uint64_t> a, b;
  // Two threads at 4500 draws each make up the 9000 of the second round. Each fills its own
  // vector, so the deck is the only thing they share.
  auto draw = [&deck](std::vector<std::uint64_t>& out) {
    for (int i = 0; i < 4500; ++i)
      out.push_back(deck.draw());
  };
  std::thread ta(draw, std::ref(a));
  std::thread tb(draw, std::ref(b));
  ta.join();
  tb.join();
  std::vector<std::uint64_t> second = a;
  second.insert(second.end(), b.begin(), b.end());
  // Must come before the sort below, which would make the first round equal to the counted list.
  EXPECT_NE(first, all);  // not counted up
  for (auto* round : {&first, &second}) {
    std::sort(round->begin(), round->end());
    // Equality with the sorted list shows at once that no number is missing, repeated or out of
    // range.
    EXPECT_EQ(*round, all);
  }
  RequestNumberDeck one(7), same(7);
  EXPECT_EQ(one.draw(), same.draw());  // one seed, one order
}

}  // namespace
}  // namespace morvalen::dxtrade
