// search_symbol from the cache, by prefix and from the broker; subscribe_quotes.

#include <gtest/gtest.h>

#include "app/trading_cmds/tests/cmds_fixture.hpp"

namespace morvalen::app::trading_cmds::test {
namespace {

// Runs the search and quote commands to their end against a scripted broker and checks both the
// answer and the broker calls recorded. A search looks in the cached instruments first, then asks
// the broker's search, then its instrument lookup, and the tests follow that path step by step.
// Scripted answers are used up in the order they were queued, so the queue must line up with the
// commands that follow. Without connect() there is no broker, which shows which answers come from
// the cache alone.
class SearchTest : public CmdsTest {};

core::DxTradeSuggest match(std::string name, std::string description) {
  core::DxTradeSuggest s;
  s.name = std::move(name);
  s.description = std::move(description);
  return s;
}

const std::map<std::string, std::string> kEtb{{"EASY_TO_BORROW", "true"}};

TEST_F(SearchTest, CachedInstrumentsAnswerWithoutABroker) {
  // Both symbols begin with AAP, so the partial query also fixes that the first of them is taken.
  app().instruments = {instrument("AAPL", "1", "Apple Inc", kEtb), instrument("AAPLW")};
  EXPECT_EQ(run(search_symbol(ctx, "aapl")).value(), (SymbolRecord{"AAPL", "Apple Inc", "ETB"}));
  EXPECT_EQ(run(search_symbol(ctx, "aap")).value(),
            (SymbolRecord{"AAPL", "Apple Inc", std::nullopt}));
  // Nothing cached matches, so the command goes on to the broker and fails there; the two searches
  // above succeed with no connection.
  EXPECT_EQ(run(search_symbol(ctx, "tsla")).error(), "Not connected");
  using Answer = core::OptionalKind<core::RecordKind<SymbolRecord>>;
  EXPECT_EQ(core::value_to_json_text<Answer>(SymbolRecord{"AAPL", "Apple \"Inc\"", "ETB"}),
            R"({"symbol":"AAPL","description":"Apple \"Inc\"","borrow_status":"ETB"})");
  EXPECT_EQ(core::value_to_json_text<Answer>(SymbolRecord{"A", "", std::nullopt}),
            R"({"symbol":"A","description":"","borrow_status":null})");
  EXPECT_EQ(core::value_to_json_text<Answer>(std::nullopt), "null");
}

TEST_F(SearchTest, CachedNonAsciiSymbolIsFoundByItsUpperCase) {
  // The literals are split because a hex escape takes in all hex digits that follow: C would
  // otherwise become part of the escape after \x89. The query differs from the symbol in the
  // second byte of the accented letter, a9 against 89, which upper-casing ASCII letters alone
  // would not change.
  app().instruments = {
      instrument("\xc3\x89"
                 "COLE",
                 "9", "Ecole", kEtb)};  // ÉCOLE
  EXPECT_EQ(run(search_symbol(ctx,
                              "\xc3\xa9"
                              "cole"))
                .value(),
            (SymbolRecord{"\xc3\x89"
                          "COLE",
                          "Ecole", "ETB"}));
}

TEST_F(SearchTest, BrokerSearchThenInstrumentLookup) {
  auto broker = connect();
  // 1: matches, the exact name wins; 2: a failed search falls through to the lookup;
  // 3: an empty search and a failed lookup give no record.
  broker->script.search_symbol.then(
      std::vector<core::DxTradeSuggest>{match("TSLA.X", "x"), match("TSLA", "Tesla")});
  broker->script.search_symbol.then(err(core::BrokerError::http("search down")));
  broker->script.search_symbol.then(std::vector<core::DxTradeSuggest>{});
  // Answers the lookup for IBM, whose search failed. Its fields are what give the record a borrow
  // status; the record made from the search match for TSLA has none.
  broker->script.get_instrument_info.then(instrument(
      "IBM", "5", std::nullopt, std::map<std::string, std::string>{{"EASY_TO_BORROW", "false"}}));
  broker->script.get_instrument_info.then(err(core::BrokerError::http("unknown")));

  EXPECT_EQ(run(search_symbol(ctx, "tsla")).value(), (SymbolRecord{"TSLA", "Tesla", std::nullopt}));
  EXPECT_EQ(run(search_symbol(ctx, "ibm")).value(), (SymbolRecord{"IBM", "", "HTB"}));
  EXPECT_EQ(run(search_symbol(ctx, "zzz")).value(), std::nullopt);
  // TSLA has no lookup call because its search found a match. The queries reach the broker in
  // upper case.
  EXPECT_EQ(broker->calls(), (std::vector<BrokerCall>{
                                 {"search_symbol", {"TSLA"}},
                                 {"search_symbol", {"IBM"}},
                                 {"get_instrument_info", {"IBM"}},
                                 {"search_symbol", {"ZZZ"}},
                                 {"get_instrument_info", {"ZZZ"}},
                             }));

  // A thrown exception ends the command with an error, while the returned error for IBM above fell
  // through to the lookup.
  broker->script.search_symbol.then_throw("lost");
  EXPECT_EQ(run(search_symbol(ctx, "x")).error(), "Task join error: lost");
}

TEST_F(SearchTest, SubscribeQuotes) {
  EXPECT_EQ(run(subscribe_quotes(ctx, {"AAPL"})).error(), "Not connected");
  auto broker = connect();
  // The recorded text shows that the symbols go out as given: not upper-cased, trimmed or stripped
  // of duplicates.
  ASSERT_TRUE(run(subscribe_quotes(ctx, {"aapl", " aapl", "aapl"})));
  // An empty list is still sent to the broker and is recorded as an empty text.
  ASSERT_TRUE(run(subscribe_quotes(ctx, {})));
  EXPECT_EQ(broker->calls(), (std::vector<BrokerCall>{{"subscribe_quotes", {"aapl, aapl,aapl"}},
                                                      {"subscribe_quotes", {""}}}));
  const auto failure = core::BrokerError::websocket("closed");
  broker->script.subscribe_quotes.then(err(failure));
  EXPECT_EQ(run(subscribe_quotes(ctx, {"A"})).error(), "Subscribe failed: " + failure.display());
}

}  // namespace
}  // namespace morvalen::app::trading_cmds::test
