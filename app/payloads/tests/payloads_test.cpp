/*
 * Pins the exact JSON text of the payload writers, and the event name, target and error result of
 * the emit helpers. The first two tests compare written strings with literal text, so a changed
 * key order or number format fails them. The emit tests use a recording emitter and can then build
 * some expected texts with the same writers.
 */
#include "app/payloads/payloads.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "app/payloads/emit.hpp"
#include "testing/recording_emitter/recording_emitter.hpp"

namespace morvalen::app {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The text is produced while the table is being built, so the loop only compares; name tells which
// row failed.
struct JsonCase {
  const char* name;
  std::string written;
  const char* expected;
};

TEST(PayloadJsonTest, EachPayload) {
  // The optional figures stay unset here, to show them as null, and the level lists stay empty, to
  // show them as [].
  DepthUpdatePayload empty_book;
  empty_book.pressure = 0.5;
  empty_book.update_count = 7;
  empty_book.upticks = 3;
  // The largest 32-bit unsigned value; a writer that took it as a signed 32-bit number would print
  // -1.
  empty_book.downticks = 4294967295u;

  DepthUpdatePayload book;
  book.bids = {{10.0, 300, {{"NSDQ", 300}}}, {9.99, 250, {{"ARCA", 200}, {"EDGX", 50}}}};
  // A level with a size but no exchanges: the total of 100 must come out as given, next to an
  // empty array.
  book.asks = {{10.01, 100, {}}};
  book.spread = 0.01;
  book.best_bid = 10.0;
  book.best_ask = 10.01;
  // The largest 64-bit unsigned value. It does not fit a signed 64-bit integer, and a double could
  // not hold it exactly, so it shows that the count is written as an unsigned integer.
  book.update_count = 18446744073709551615ull;
  book.pressure = -1.25;
  // The optional is set but holds NaN, which JSON cannot express, so the result is null just as
  // for an unset one. The two infinities below test the same rule on plain doubles.
  book.pressure_z = kNaN;
  book.cum100 = kInf;
  book.cum20 = -kInf;
  // A whole number held in a double keeps its fraction in the text: 2 becomes 2.0. For the same
  // reason a trade size of 100 is written as 100.0, while a level's integer size is written as
  // 100.
  book.cum5 = 2;
  // Large enough to be written with an exponent, as 1e21.
  book.total_volume = 1e21;
  book.vwap = 10.005;
  book.symbol = "AAPL";

  TradeUpdatePayload print{"09:30:00.123", 10.5, 100, "NSDQ"};
  // The time holds a quote and a backslash, and both must come out escaped. The price checks a
  // small exponent, and the empty exchange must still be written as a string rather than left out.
  TradeUpdatePayload quoted{"t\"1\\", 1e-7, 0.5, ""};

  const JsonCase cases[] = {
      {"connection after disconnect",
       serialize_broker_connection({false, std::nullopt, "Disconnected"}),
       R"({"connected":false,"account":null,"status":"Disconnected"})"},
      {"connection connected",
       serialize_broker_connection({true, std::string("ACC-1"), "DXtrade: Connected"}),
       R"({"connected":true,"account":"ACC-1","status":"DXtrade: Connected"})"},
      {"l2 without level", serialize_l2_connection_status({false, std::string("AAPL"), {}, {}}),
       R"({"connected":false,"symbol":"AAPL","protocol":null})"},
      {"l2 with level",
       serialize_l2_connection_status(
           {true, std::string("MSFT"), std::string("broker"), std::string("l2")}),
       R"({"connected":true,"symbol":"MSFT","protocol":"broker","level":"l2"})"},
      {"l2 nothing", serialize_l2_connection_status({}),
       R"({"connected":false,"symbol":null,"protocol":null})"},
      {"luld on", serialize_luld_connection_status({true}), R"({"connected":true})"},
      {"luld off", serialize_luld_connection_status({false}), R"({"connected":false})"},
      {"empty book", serialize_depth_update_payload(empty_book),
       R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":7,)"
       R"("pressure":0.5,"pressure_z":null,"cum100":0.0,"cum20":0.0,"cum5":0.0,"upticks":3,)"
       R"("downticks":4294967295,"total_volume":0.0,"vwap":0.0,"symbol":""})"},
      {"book", serialize_depth_update_payload(book),
       R"({"bids":[{"price":10.0,"total_size":300,"exchanges":[["NSDQ",300]]},)"
       R"({"price":9.99,"total_size":250,"exchanges":[["ARCA",200],["EDGX",50]]}],)"
       R"("asks":[{"price":10.01,"total_size":100,"exchanges":[]}],"spread":0.01,)"
       R"("best_bid":10.0,"best_ask":10.01,"update_count":18446744073709551615,)"
       R"("pressure":-1.25,"pressure_z":null,"cum100":null,"cum20":null,"cum5":2.0,)"
       R"("upticks":0,"downticks":0,"total_volume":1e21,"vwap":10.005,"symbol":"AAPL"})"},
      {"trade", serialize_trade_update(print),
       R"({"time":"09:30:00.123","price":10.5,"size":100.0,"exchange":"NSDQ"})"},
      {"trade escapes", serialize_trade_update(quoted),
       R"({"time":"t\"1\\","price":1e-7,"size":0.5,"exchange":""})"},
      {"batch of one", serialize_trades_batch({print}),
       R"([{"time":"09:30:00.123","price":10.5,"size":100.0,"exchange":"NSDQ"}])"},
      {"batch of two", serialize_trades_batch({print, print}),
       R"([{"time":"09:30:00.123","price":10.5,"size":100.0,"exchange":"NSDQ"},)"
       R"({"time":"09:30:00.123","price":10.5,"size":100.0,"exchange":"NSDQ"}])"},
      {"empty batch", serialize_trades_batch({}), "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.written, c.expected) << c.name;
  }
}

// The state object must sit under an outer "state" key, with the lists of a new state as [], its
// prices as {} and its missing account and metrics as null.
TEST(PayloadJsonTest, TradingStateIsWrappedInState) {
  TradingStatePayload payload{core::AppState::new_state()};
  EXPECT_EQ(serialize_trading_state_payload(payload),
            R"({"state":{"current_account":null,"accounts":[],"metrics":null,"positions":[],)"
            R"("orders":[],"instruments":[],"prices":{},"connected":false,)"
            R"("status":"Disconnected","short_locate_requests":[]}})");
}

using testing::RecordingEmitter;

TEST(EmitHelpersTest, EventNamesTargetsAndPayloads) {
  // Two windows are needed to tell a message addressed to "main" from one sent to all of them.
  RecordingEmitter emitter({"main", "detached-panel"});
  TradeUpdatePayload print{"t", 1.0, 2.0, "X"};
  ASSERT_TRUE(emit_state_update(emitter, TradingStatePayload{core::AppState::new_state()}));
  ASSERT_TRUE(emit_broker_connection(emitter, {false, std::nullopt, "Disconnected"}));
  ASSERT_TRUE(emit_l2_connection_status(emitter, {true, std::string("AAPL"), {}, {}}));
  ASSERT_TRUE(emit_luld_connection_status(emitter, true));
  ASSERT_TRUE(emit_depth_update(emitter, DepthUpdatePayload{}));
  ASSERT_TRUE(emit_trades_batch(emitter, {print}));

  auto all = emitter.emissions();
  // Stops the test on a wrong count, because the lines below index both lists by position.
  ASSERT_EQ(all.size(), 6u);
  // Listed in the order of the calls above; "*" is the target the recorder stores for emit_all.
  const std::pair<const char*, const char*> expected[] = {
      {"main", "state-update"},        {"*", "connection-status"}, {"*", "l2-connection-status"},
      {"*", "luld-connection-status"}, {"main", "depth-update"},   {"main", "trades-batch"},
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].target, expected[i].first) << i;
    EXPECT_EQ(all[i].event, expected[i].second) << i;
  }
  // The first test and the state test check these writers against literal text, so using them here
  // tests what the helper passed on.
  EXPECT_EQ(all[0].json, serialize_trading_state_payload({core::AppState::new_state()}));
  EXPECT_EQ(all[1].json, R"({"connected":false,"account":null,"status":"Disconnected"})");
  EXPECT_EQ(all[2].json, R"({"connected":true,"symbol":"AAPL","protocol":null})");
  EXPECT_EQ(all[3].json, R"({"connected":true})");
  EXPECT_EQ(all[4].json, serialize_depth_update_payload({}));
  EXPECT_EQ(all[5].json, serialize_trades_batch({print}));

  // A detached panel hears the all-window events only.
  std::vector<std::string> panel;
  for (const auto& e : emitter.received_by("detached-panel")) {
    panel.push_back(e.event);
  }
  EXPECT_EQ(panel, (std::vector<std::string>{"connection-status", "l2-connection-status",
                                             "luld-connection-status"}));
  // Three events addressed to "main" and three sent to all windows make six.
  EXPECT_EQ(emitter.received_by("main").size(), 6u);
}

// One helper that uses emit_to and one that uses emit_all are tried, so the error text is seen to
// come back unchanged by both routes.
TEST(EmitHelpersTest, DeliveryErrorIsReturned) {
  RecordingEmitter emitter;
  emitter.fail_with("no such window");
  auto state = emit_state_update(emitter, TradingStatePayload{core::AppState::new_state()});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "no such window");
  auto luld = emit_luld_connection_status(emitter, false);
  ASSERT_FALSE(luld);
  EXPECT_EQ(luld.error(), "no such window");
  // A failed send leaves no record, so a test that counts emissions counts successful sends.
  EXPECT_TRUE(emitter.emissions().empty());
}

}  // namespace
}  // namespace morvalen::app
