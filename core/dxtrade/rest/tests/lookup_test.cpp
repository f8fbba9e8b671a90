/*
 * Runs the symbol search and the instrument lookup against a local test server and checks both
 * directions: the exact request target and headers sent, and how answers become records or errors.
 * Each test starts with one full answer, then replaces the answer on the same path to go through
 * the edge cases. Errors are compared by their displayed text, so the operation's name and the
 * HTTP status in it are part of what is pinned.
 */
#include "core/dxtrade/rest/lookup.hpp"

#include <gtest/gtest.h>

#include "core/dxtrade/rest/tests/rest_fixture.hpp"
#include "core/dxtrade/session/tunables.hpp"

namespace morvalen::dxtrade {
namespace {

using namespace test;

// Covers the encoded query, the three matches with their optional members, and the line between an
// empty result and an error.
TEST(SymbolSearch, RequestMatchesAndErrors) {
  set_wire_log_enabled(false);
  RestServer server;
  // The entries differ on purpose: a numeric and a string id, then no id; a tick size that is a
  // number, null and absent. The unknown members "count" and "x" must not disturb the parse.
  server.answer("/api/suggest/multiasset", 200,
                R"({"root":{"count":3,"suggests":[{"id":5321,"name":"BRK/B","tickSize":0.01},)"
                R"({"id":"77","name":"A&B","type":"ETF","tickSize":null},{"name":"X"}]},"x":1})");
  const auto ctx = rest_context(server.base_url());
  // The text holds a slash, spaces, an ampersand and a non-ASCII letter: they must arrive as %2F,
  // %20, %26 and the two UTF-8 bytes %C3%A9.
  auto found = dxtrade_search_symbol(ctx, "BRK/B A&B é");
  ASSERT_TRUE(found) << found.error().display();
  const auto rec = server.requests().at(0);
  EXPECT_EQ(rec.method, "GET");
  EXPECT_EQ(rec.target,
            "/api/suggest/multiasset?text=BRK%2FB%20A%26B%20%C3%A9&instrumentTypes=STOCK"
            "&instrumentTypes=ETF&groupBy=NONE");
  EXPECT_EQ(rec.headers, server.expected_headers());
  ASSERT_EQ(found->size(), 3u);
  // The id keeps its JSON type: 5321 stays a number and "77" a string.
  EXPECT_EQ((*found)[0].id, nlohmann::json(5321));
  EXPECT_EQ((*found)[0].name, "BRK/B");
  EXPECT_EQ((*found)[0].tick_size, 0.01);
  EXPECT_EQ((*found)[1].id, nlohmann::json("77"));
  EXPECT_EQ((*found)[1].tick_size, std::nullopt);
  EXPECT_EQ((*found)[2].id, std::nullopt);

  // An empty error_start marks a case that must succeed with no matches.
  struct Case {
    unsigned status;
    std::string body;
    std::string error_start;
  };
  const Case cases[] = {
      {200, R"({"root":{}})", ""},
      {200, R"({"other":1})", ""},  // the record reads a missing root as no suggestions
      {200, R"({"root":null})", "HTTP error: search_symbol parse error: "},
      {200, R"({"root":{"suggests":[{"tickSize":"0.1"}]}})",
       "HTTP error: search_symbol parse error: "},
      {401, "login first", "HTTP error: search_symbol HTTP 401 login first"},
      {500, "", "HTTP error: search_symbol HTTP 500 "},
  };
  for (const auto& c : cases) {
    server.answer("/api/suggest/multiasset", c.status, c.body);
    auto r = dxtrade_search_symbol(ctx, "AAPL");
    if (c.error_start.empty()) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_TRUE(r->empty());
    } else {
      ASSERT_FALSE(r) << c.body;
      // rfind from position 0 is a prefix test, as the parser's own detail after the prefix is not
      // pinned.
      EXPECT_EQ(r.error().display().rfind(c.error_start, 0), 0u) << r.error().display();
    }
  }
  EXPECT_EQ(server.requests().back().target.rfind("/api/suggest/multiasset?text=AAPL&", 0), 0u);
  // With no server answering, the transport failure must surface as an error, not as an empty
  // list.
  EXPECT_FALSE(dxtrade_search_symbol(rest_context(dead_base_url()), "A"));
}

TEST(InstrumentInfo, RequestRecordAndErrors) {
  set_wire_log_enabled(false);
  RestServer server;
  server.answer("/api/instruments/info", 200,
                R"({"id":42,"symbol":"BRK/B","precision":2,"additionalFields":{"borrow":"ETB"}})");
  const auto ctx = rest_context(server.base_url());
  auto info = dxtrade_instrument_info(ctx, "BRK/B");
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(server.requests().at(0).target,
            "/api/instruments/info?symbol=BRK%2FB&timezoneOffset=-300&withExDividends=true");
  EXPECT_EQ(server.requests().at(0).headers, server.expected_headers());
  EXPECT_EQ(info->symbol, "BRK/B");
  EXPECT_EQ(info->precision, 2);

  // Each body breaks the record in its own way: a precision written as a float, an additional
  // field that is not a string, and text that is not JSON.
  const std::pair<std::string, std::string> failures[] = {
      {R"({"precision":2.0})", "HTTP error: get_instrument_info parse error: "},
      {R"({"additionalFields":{"a":1}})", "HTTP error: get_instrument_info parse error: "},
      {"<html>", "HTTP error: get_instrument_info parse error: "},
  };
  for (const auto& [body, start] : failures) {
    server.answer("/api/instruments/info", 200, body);
    auto r = dxtrade_instrument_info(ctx, "X");
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().display().rfind(start, 0), 0u) << r.error().display();
  }
  // An empty object is enough: no member of the record is required.
  server.answer("/api/instruments/info", 200, "{}");
  EXPECT_TRUE(dxtrade_instrument_info(ctx, "X"));
  server.answer("/api/instruments/info", 404, "nope");
  auto missing = dxtrade_instrument_info(ctx, "X");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "HTTP error: get_instrument_info HTTP 404 nope");
}

}  // namespace
}  // namespace morvalen::dxtrade
