/*
 * Pins down how wire messages decode when fields are left out, null, of the wrong type, or sent as
 * positional arrays instead of objects. Outside the search test, J turns a literal into a JSON
 * tree, a deserialize function turns that tree into a struct or an error, and the test compares
 * fields or the error text. The search test passes raw text instead, and its errors end with a
 * line and column. Error texts are compared whole, so rewording one in the deserializers breaks a
 * test here. The tests share no state and can run in any order.
 */
#include "core/wire/dxtrade_wire.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace morvalen::core;
using nlohmann::json;

namespace {
// The literal must be well-formed JSON, because parse throws otherwise and the deserializer under
// test is never reached. The tree keeps 10 and 10.0 as different number types, which the integer
// tests depend on.
json J(const char* text) {
  return json::parse(text);
}
}  // namespace

TEST(WireQuotes, ListAndArrayForms) {
  auto object = deserialize_quotes(J("{}"));
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error(), "invalid type: map, expected a sequence");
  EXPECT_TRUE(deserialize_quotes(J("[]"))->empty());
  auto q = deserialize_quotes(J(R"([["AAPL",1.5]])"));
  ASSERT_TRUE(q) << q.error();
  // The input array has only two elements, so the remaining members are expected to keep the
  // values of a default-built QuoteWire.
  QuoteWire expected;
  expected.symbol = "AAPL";
  expected.bid = 1.5;
  EXPECT_EQ((*q)[0], expected);
  // Positional arrays may be shorter than the struct but not longer: six elements are refused by
  // length, even though the extra ones are null.
  auto six = deserialize_quotes(J(R"([["AAPL",1.5,null,null,null,null]])"));
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error(), "invalid length 6, expected fewer elements in array");
  auto text_bid = deserialize_quotes(J(R"([{"bid":"1.5"}])"));
  ASSERT_FALSE(text_bid);
  EXPECT_EQ(text_bid.error(), "invalid type: string \"1.5\", expected f64");
}

// Prices in a summary may come as numbers or as numeric text, and "NaN" in either case tested
// means no price. An empty string is an error rather than a missing price.
TEST(WireSummary, NanTolerantPrices) {
  struct Case {
    const char* body;
    std::optional<double> high;
    const char* error;
  };
  // A null error marks a row that must decode, and high is then the expected day_high. Rows with
  // an error leave high unused. Missing prices are expected as nullopt, not as a NaN value, which
  // would compare unequal even to itself.
  const Case cases[] = {
      {R"([{"dayHigh":"1.5"}])", 1.5, nullptr},
      {R"([{"dayHigh":1.5}])", 1.5, nullptr},
      {R"([{"dayHigh":"NaN"}])", std::nullopt, nullptr},
      {R"([{"dayHigh":"nan"}])", std::nullopt, nullptr},
      {R"([{"dayHigh":null}])", std::nullopt, nullptr},
      {R"([{}])", std::nullopt, nullptr},
      {R"([{"dayHigh":""}])", std::nullopt, "cannot parse float from empty string"},
      {R"([{"dayHigh":"x1"}])", std::nullopt, "invalid float literal"},
      {R"([{"dayHigh":true}])", std::nullopt,
       "invalid type: boolean `true`, expected a float or the string \"NaN\""},
  };
  // ASSERT leaves the whole test at the first failing row, so the body is streamed into the
  // message to show which row it was.
  for (const auto& c : cases) {
    auto r = deserialize_summaries(J(c.body));
    if (c.error) {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << c.body << ": " << r.error();
      EXPECT_EQ((*r)[0].day_high, c.high) << c.body;
    }
  }
}

TEST(WireTrades, IntegerRules) {
  EXPECT_EQ((*deserialize_trades(J(R"([{"volume":10}])")))[0].volume, 10);
  // A whole-valued float is still refused: 10.0 parses as floating point and is not narrowed to
  // 10.
  auto f = deserialize_trades(J(R"([{"volume":10.0}])"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "invalid type: floating point `10.0`, expected i64");
  // The value is 2^63, one above the largest int64_t. The parser holds it as an unsigned integer,
  // so the error speaks of an invalid value and not of an invalid type.
  auto big = deserialize_trades(J(R"([{"volume":9223372036854775808}])"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "invalid value: integer `9223372036854775808`, expected i64");
}

// The object form of the body lets both fields be absent, while the array form must have its
// elements, so "{}" decodes and "[]" does not.
TEST(WireAccounts, BodyAndAccount) {
  auto empty = deserialize_accounts_body(J("{}"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->current_account);
  EXPECT_TRUE(empty->available_accounts.empty());
  auto arr = deserialize_accounts_body(J("[]"));
  ASSERT_FALSE(arr);
  EXPECT_EQ(arr.error(), "invalid length 0, expected struct AccountsBody with 2 elements");
  auto no_id = deserialize_dxtrade_account(J(R"({"accountCode":"X"})"));
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "missing field `id`");
  // A missing id and a null id are different: the first is an error, the second is kept as a JSON
  // null.
  auto null_id = deserialize_dxtrade_account(J(R"({"id":null})"));
  ASSERT_TRUE(null_id);
  EXPECT_TRUE(null_id->id.is_null());
  // One list may mix both forms: ["a","A"] is read by position, its second element becoming
  // account_code, next to an element written as an object. The id keeps its JSON type, so 7 stays
  // a number.
  auto full = deserialize_accounts_body(J(
      R"({"currentAccount":{"id":7,"paperMoney":true},"availableAccounts":[["a","A"],{"id":"b"}]})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->current_account->id, json(7));
  EXPECT_EQ(full->available_accounts.size(), 2u);
  EXPECT_EQ(full->available_accounts[0].account_code, "A");
}

TEST(WireMetrics, AllMetrics) {
  // An absent field, an explicit null and an empty array all mean that there are no metrics. The
  // empty array is accepted here, unlike in the accounts body.
  for (const char* body : {"{}", R"({"allMetrics":null})", "[]"}) {
    auto r = deserialize_account_metrics_body(J(body));
    ASSERT_TRUE(r) << body;
    EXPECT_FALSE(r->all_metrics);
  }
  auto m = deserialize_account_metrics_body(J(R"({"allMetrics":{"equity":5}})"));
  ASSERT_TRUE(m && m->all_metrics);
  EXPECT_EQ(m->all_metrics->equity, 5.0);
  // Metrics take an integer such as 5 as 5.0 but refuse numeric text, unlike summary prices.
  EXPECT_FALSE(deserialize_account_metrics_body(J(R"({"allMetrics":{"equity":"5"}})")));
}

TEST(WireLadder, LevelsAndExchanges) {
  // The input omits asks and the market maker's size, which must decode as an empty list and 0.
  auto books = deserialize_ladder_books(
      J(R"([{"orderBookSymbol":{"symbol":"AAPL","modelFilter":"ORDER"},)"
        R"("bids":[{"price":1.5,"size":100,"marketMakerTOs":[{"exchangeCode":"NSDQ"}]}]}])"));
  ASSERT_TRUE(books) << books.error();
  const LadderBookWire& b = (*books)[0];
  EXPECT_EQ(b.order_book_symbol.model_filter, "ORDER");
  EXPECT_TRUE(b.asks.empty());
  EXPECT_EQ(b.bids[0].market_maker_t_os[0].size, 0);
  struct Bad {
    const char* body;
    const char* error;
  };
  // Each row breaks one rule: a required field is missing at some depth, a list is null, or a
  // positional level is too short. The messages name the field or type but not the place in the
  // book where it occurred.
  const Bad bad[] = {
      {R"([{}])", "missing field `orderBookSymbol`"},
      {R"([{"orderBookSymbol":{"symbol":"A"}}])", "missing field `modelFilter`"},
      {R"([{"orderBookSymbol":["A","ORDER"],"bids":[{"price":1,"size":1,"marketMakerTOs":null}]}])",
       "invalid type: null, expected a sequence"},
      {R"([{"orderBookSymbol":["A","ORDER"],"bids":[{"price":1,"size":1,"marketMakerTOs":[{"size":1}]}]}])",
       "missing field `exchangeCode`"},
      {R"([{"orderBookSymbol":["A","ORDER"],"bids":[[1]]}])",
       "invalid length 1, expected struct LadderLevelWire with 3 elements"},
  };
  for (const auto& c : bad) {
    auto r = deserialize_ladder_books(J(c.body));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error);
  }
  auto sym = deserialize_ladder_symbol_wire(J(R"(["AAPL","AGG"])"));
  ASSERT_TRUE(sym);
  EXPECT_EQ(sym->model_filter, "AGG");
}

TEST(WireTimeAndSale, ArrayPrints) {
  // Four of the five positions are enough, since the last one, sale_type, may be left off. A null
  // in second place gives an empty exchange_code.
  auto e = deserialize_time_and_sale_entries(J(R"([[1700,null,1.5,200]])"));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ((*e)[0].time, 1700);
  EXPECT_FALSE((*e)[0].exchange_code);
  EXPECT_EQ((*e)[0].size, 200.0);
  EXPECT_FALSE((*e)[0].sale_type);
  // The length in the message is not the number of elements sent: [1700] has one and [1700,"Q"]
  // has two, yet both report 2.
  auto only_time = deserialize_time_and_sale_entries(J("[[1700]]"));
  ASSERT_FALSE(only_time);
  EXPECT_EQ(only_time.error(),
            "invalid length 2, expected struct TimeAndSaleEntryWire with 5 elements");
  auto two = deserialize_time_and_sale_entries(J(R"([[1700,"Q"]])"));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), "invalid length 2, expected struct TimeAndSaleEntryWire with 5 elements");
  // The JSON key "type" fills sale_type. The positional form ["B"] gives a symbol with an empty
  // list, whereas an object without symbol is refused.
  auto syms = deserialize_time_and_sale_symbols(
      J(R"([{"symbol":"A","list":[{"time":1,"price":2,"size":3,"type":"T"}]},["B"]])"));
  ASSERT_TRUE(syms) << syms.error();
  EXPECT_EQ((*syms)[0].list[0].sale_type, "T");
  EXPECT_TRUE((*syms)[1].list.empty());
  EXPECT_FALSE(deserialize_time_and_sale_symbols(J(R"([{"list":[]}])")));
}

TEST(WireSettings, MapsOfText) {
  auto s = deserialize_user_settings_body(J(R"({"settings":{"a":"1","b":"x"}})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->settings.at("b"), "x");
  // Setting values must already be text. The number 2 is not converted, and one bad entry fails
  // the whole body.
  auto num = deserialize_user_settings_body(J(R"({"settings":{"a":"1","b":2}})"));
  ASSERT_FALSE(num);
  EXPECT_EQ(num.error(), "invalid type: integer `2`, expected a string");
  auto missing = deserialize_user_settings_body(J("{}"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `settings`");
  auto short_array = deserialize_user_settings_body(J("[]"));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(),
            "invalid length 0, expected struct UserSettingsBody with 1 element");
  auto routes = deserialize_default_routes_body(J(R"({"defaultRoutes":{"STOCK":{"BUY":"ARCA"}}})"));
  ASSERT_TRUE(routes);
  EXPECT_EQ(routes->default_routes.at("STOCK").at("BUY"), "ARCA");
  auto bad_routes = deserialize_default_routes_body(J(R"({"defaultRoutes":{"STOCK":"ARCA"}})"));
  ASSERT_FALSE(bad_routes);
  EXPECT_EQ(bad_routes.error(), "invalid type: string \"ARCA\", expected a map");
}

TEST(WireShortLocate, OrdersDestinationsUpdates) {
  auto o = deserialize_short_locate_orders(J(R"([{"orderId":42}])"));
  ASSERT_TRUE(o) << o.error();
  // Only orderId is required, so an order carrying nothing else must equal a default-built one
  // with order_id set.
  ShortLocateOrderWire expected;
  expected.order_id = 42;
  EXPECT_EQ((*o)[0], expected);
  // Leaving symbol out is fine but sending it as null is not, while rejectReason accepts null.
  // Keep the two kinds of field apart when adding new ones.
  auto null_symbol = deserialize_short_locate_orders(J(R"([{"orderId":42,"symbol":null}])"));
  ASSERT_FALSE(null_symbol);
  EXPECT_EQ(null_symbol.error(), "invalid type: null, expected a string");
  auto reason = deserialize_short_locate_orders(J(R"([{"orderId":1,"rejectReason":null}])"));
  ASSERT_TRUE(reason);
  auto no_id = deserialize_short_locate_orders(J(R"([{}])"));
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "missing field `orderId`");

  auto d = deserialize_short_locate_destinations_body(J(R"({"destinationCodes":["A","B"]})"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->destination_codes.size(), 2u);
  // An empty array stands for a body without destinations, but a null destinationCodes is an
  // error.
  EXPECT_TRUE(deserialize_short_locate_destinations_body(J("[]"))->destination_codes.empty());
  EXPECT_FALSE(deserialize_short_locate_destinations_body(J(R"({"destinationCodes":null})")));

  auto u = deserialize_short_locate_update_body(
      J(R"({"id":"r1","status":"QUOTED","ratePerShare":0.05,"availableQuantity":100})"));
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->rate_per_share, 0.05);
  EXPECT_EQ(u->available_quantity, 100);
  EXPECT_FALSE(u->message);
}

TEST(WireSearch, ResponseText) {
  // Only the text containing null must fail; the others must give an empty suggestion list. The
  // last text also starts with a space, which on its own is no error.
  for (const char* text : {"{}", "[]", R"({"root":{}})", R"({"root":[]})", " {\"root\":null}"}) {
    auto r = deserialize_multi_asset_suggest_response(text);
    if (std::string(text).find("null") != std::string::npos) {
      ASSERT_FALSE(r) << text;
      continue;
    }
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_TRUE(r->root.suggests.empty());
  }
  auto null_suggests = deserialize_multi_asset_suggest_response(R"({"root":{"suggests":null}})");
  ASSERT_FALSE(null_suggests);
  EXPECT_EQ(null_suggests.error(), "invalid type: null, expected a sequence at line 1 column 24");
  // Decoding from text makes the repeated key detectable, which a parsed tree would have merged.
  // Column 17 is the closing quote of the second "root".
  auto dup = deserialize_multi_asset_suggest_response(R"({"root":{},"root":{}})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `root` at line 1 column 17");
  // Input left after the first complete value is an error, reported at the column of the "[",
  // which is 4.
  auto trailing = deserialize_multi_asset_suggest_response(R"({} [])");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(), "trailing characters at line 1 column 4");
  auto full = deserialize_multi_asset_suggest_response(
      R"({"root":{"suggests":[{"id":123,"name":"AAPL","type":"STOCK","tickSize":0.01},)"
      R"({"id":null,"name":"MSFT"}]}})");
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->root.suggests.size(), 2u);
  EXPECT_EQ(full->root.suggests[0].id, json(123));
  EXPECT_EQ(full->root.suggests[0].tick_size, 0.01);
  // A null id becomes an empty optional here, whereas an account keeps it as a JSON null.
  EXPECT_FALSE(full->root.suggests[1].id);
  auto root = deserialize_multi_asset_root(R"({"suggests":[["x"]]})");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->suggests[0].id, json("x"));
}
