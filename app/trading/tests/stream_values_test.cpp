/*
 * Checks the pure calculations behind the streamed values, mostly as tables of input and expected
 * result. Two tables cover New York time: the start of the order history window and the clock text
 * of a trade. Another feeds prints into running sums for the average price. The depth tests send a
 * broker's book through broker_ladder and to_depth_payload, and one goes on to the exact JSON. The
 * last test covers the quoting of lists for the log. No test here needs a broker, a stream or a
 * clock, since each time is passed in.
 */
#include "app/trading/stream_values.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/market_data/events.hpp"
#include "app/payloads/payloads.hpp"
#include "app/trading/emit_logged.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/rt/log_text.hpp"

namespace morvalen::app::trading {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

system_clock::time_point at_ms(std::int64_t ms) {
  return system_clock::time_point(milliseconds(ms));
}

// 2025-03-09T00:00Z and so on, in epoch milliseconds.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kMar9 = 1741478400000;
constexpr std::int64_t kMar10 = kMar9 + 24 * kHour;
constexpr std::int64_t kNov2 = 1762041600000;

// Midnight takes the UTC offset in force at midnight, not the one in force now. At noon on 2
// November the offset is five hours, but the day began at 04:00Z under the four-hour offset; using
// the current one would start the window an hour late.
TEST(OrderHistoryWindow, StartsAtMidnightInNewYorkAcrossClockChanges) {
  struct Case {
    std::int64_t now;
    std::int64_t from;
  };
  for (const Case& c : std::vector<Case>{
           // 23:30 EDT on 9 March (the day clocks went forward): midnight was still EST.
           {kMar10 + 3 * kHour + kHour / 2, kMar9 + 5 * kHour},
           // 10:00 EDT on 10 March.
           {kMar10 + 14 * kHour, kMar10 + 4 * kHour},
           // 00:30 EST on 9 March, just after midnight.
           {kMar9 + 5 * kHour + kHour / 2, kMar9 + 5 * kHour},
           // 12:00 EST on 2 November (clocks went back at 02:00): midnight was EDT.
           {kNov2 + 17 * kHour, kNov2 + 4 * kHour},
           // 23:59:59.999 EST on 2 November.
           {kNov2 + 29 * kHour - 1, kNov2 + 4 * kHour},
       }) {
    // The extra 700 microseconds must vanish: the window's end is cut down to whole milliseconds.
    HistoryWindow w = order_history_window(at_ms(c.now) + std::chrono::microseconds(700));
    EXPECT_EQ(w.to, c.now);
    EXPECT_EQ(w.from, c.from) << c.now;
  }
}

TEST(TradeTimeText, NewYorkTimeWithMilliseconds) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // The first two rows show winter and summer: 22:13:20Z less five hours, and 09:46:40Z less four.
  // One millisecond before the epoch has to round down to 18:59:59.999. The first instant of the
  // year 10000 and the extreme integers give an empty text.
  for (const Case& c : std::vector<Case>{{1700000000123, "17:13:20.123"},
                                         {1720000000456, "05:46:40.456"},
                                         {0, "19:00:00.000"},
                                         {-1, "18:59:59.999"},
                                         {253402300800000, ""},
                                         {INT64_MIN, ""},
                                         {INT64_MAX, ""}}) {
    EXPECT_EQ(trade_time_text(c.ms), c.text) << c.ms;
  }
}

TEST(VwapSums, PrintsTable) {
  struct Print {
    double price, size;
  };
  struct Case {
    std::vector<Print> prints;
    double notional, volume, vwap;
  };
  // In the first row 10.00 * 100 + 10.20 * 300 = 4060, and over 400 shares that makes 10.15. A
  // volume of zero must not be divided by: the average stays at 0, or at its last value.
  for (const Case& c : std::vector<Case>{
           {{{10.00, 100}, {10.20, 300}}, 4060, 400, 10.15},
           {{{10.00, 0}}, 0, 0, 0},
           {{{10.00, 100}, {50.0, 0}}, 1000, 100, 10.0},
           {{{10.00, 100}, {10.00, -100}}, 0, 0, 10.0},  // the average keeps its last value
           {{{2.5, 4}, {3.5, 4}, {4.5, 2}}, 33, 10, 3.3},
       }) {
    VwapSums sums;
    for (const Print& p : c.prints)
      add_print(sums, p.price, p.size);
    EXPECT_DOUBLE_EQ(sums.notional, c.notional);
    EXPECT_DOUBLE_EQ(sums.volume, c.volume);
    EXPECT_DOUBLE_EQ(sums.vwap, c.vwap);
  }
}

// Each bid level's size of 100 is the sum of its two exchange sizes, 60 and 40.
core::broker_event::Depth depth(std::vector<double> bids, std::vector<double> asks) {
  core::broker_event::Depth d;
  d.symbol = "AAPL";
  for (double p : bids)
    d.bids.push_back({p, 100, {{"NSDQ", 60}, {"ARCA", 40}}});
  for (double p : asks)
    d.asks.push_back({p, 200, {{"EDGX", 200}}});
  return d;
}

TEST(BrokerDepthPayload, KeepsTheBrokersLevelsAndBestPrices) {
  brellix::PressureReading reading;
  reading.pressure = 1.5;
  reading.pressure_z = 0.25;
  reading.cum100 = 1;
  reading.cum20 = 2;
  reading.cum5 = 3;
  reading.upticks = 4;
  reading.downticks = 5;
  // The bids are out of order on purpose. The broker's order is kept and the best bid is the first
  // level, 100.00, although 100.01 comes later.
  auto ladder = broker_ladder(depth({100.00, 99.99, 100.01}, {100.02}));
  auto payload = market_data::to_depth_payload(ladder, reading, 1234, 100.5);
  EXPECT_EQ(payload.spread, 100.02 - 100.00);
  std::string spread;
  // The difference of the two doubles is not exactly 0.02, so the expected digits are written by
  // the same JSON writer.
  json::JsonWriter(spread).number(100.02 - 100.00);
  EXPECT_EQ(serialize_depth_update_payload(payload),
            R"({"bids":[{"price":100.0,"total_size":100,"exchanges":[["NSDQ",60],["ARCA",40]]},)"
            R"({"price":99.99,"total_size":100,"exchanges":[["NSDQ",60],["ARCA",40]]},)"
            R"({"price":100.01,"total_size":100,"exchanges":[["NSDQ",60],["ARCA",40]]}],)"
            R"("asks":[{"price":100.02,"total_size":200,"exchanges":[["EDGX",200]]}],)"
            R"("spread":)" +
                spread +
                R"(,"best_bid":100.0,"best_ask":100.02,"update_count":0,"pressure":1.5,)"
                R"("pressure_z":0.25,"cum100":1.0,"cum20":2.0,"cum5":3.0,"upticks":4,)"
                R"("downticks":5,"total_volume":1234.0,"vwap":100.5,"symbol":"AAPL"})");
}

// A spread needs both sides, so a one-sided or empty book has none. A crossed book keeps its
// negative spread: 9.5 - 10.0 = -0.5.
TEST(BrokerDepthPayload, OneSidedAndCrossedBooks) {
  auto bids_only = market_data::to_depth_payload(broker_ladder(depth({10.0}, {})), {}, 0, 0);
  EXPECT_EQ(bids_only.best_bid, 10.0);
  EXPECT_FALSE(bids_only.best_ask);
  EXPECT_FALSE(bids_only.spread);
  EXPECT_TRUE(bids_only.asks.empty());

  auto crossed = market_data::to_depth_payload(broker_ladder(depth({10.0}, {9.5})), {}, 0, 0);
  EXPECT_DOUBLE_EQ(*crossed.spread, -0.5);

  auto empty = market_data::to_depth_payload(broker_ladder(depth({}, {})), {}, 0, 0);
  EXPECT_FALSE(empty.best_bid);
  EXPECT_FALSE(empty.spread);
}

TEST(QuotedList, QuotesAndEscapesEachItem) {
  // quoted_list escapes quotes and backslashes but leaves control characters alone; log_text then
  // deals with those, as the last check shows.
  EXPECT_EQ(quoted_list({}), "[]");
  EXPECT_EQ(quoted_list({"LOC", "a\"b\\c"}), R"(["LOC", "a\"b\\c"])");
  // A server's text cannot start a line of its own once the log sink has escaped it, and a
  // multi-byte character stays whole.
  EXPECT_EQ(rt::log_text(quoted_list({"X\n[stream] forged\x1b", "caf\xc3\xa9"})),
            "[\"X\\n[stream] forged\\u001b\", \"caf\xc3\xa9\"]");
}

}  // namespace
}  // namespace morvalen::app::trading
