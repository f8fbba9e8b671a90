// The pure mappings of the direct TWS feed: rows, trades, RT Volume texts, sizes, the rows a
// reset removes, the address and the client-id rule.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brellix/ibkr/connect.hpp"
#include "brellix/ibkr/decode.hpp"
#include "testing/test_locale/test_locale.hpp"

namespace brellix {
namespace {

namespace tws = morvalen::tws;
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

TEST(IbkrDecode, SizesTruncateTowardZeroAndSaturate) {
  const struct {
    double in;
    std::int64_t out;
  } cases[] = {{300.7, 300},      {-5.5, -5},      {0.5, 0},
               {100.0, 100},      {99.9, 99},      {-3.7, -3},
               {std::nan(""), 0}, {1e300, kMax},   {-1e300, kMin},
               {9.3e18, kMax},    {-9.3e18, kMin}, {std::numeric_limits<double>::infinity(), kMax}};
  for (const auto& c : cases)
    EXPECT_EQ(whole_size(c.in), c.out) << c.in;
}

TEST(IbkrDecode, DepthRowsBySideAndOperation) {
  const struct {
    int side, operation;
    std::optional<std::string> maker;
    BookSide want_side;
    BookOperation want_op;
    std::string want_exchange;
  } cases[] = {
      {1, 0, "NSDQ", BookSide::kBid, BookOperation::kInsert, "NSDQ"},
      {0, 1, std::nullopt, BookSide::kAsk, BookOperation::kUpdate, ""},
      {0, 2, "ARCA", BookSide::kAsk, BookOperation::kDelete, "ARCA"},
      {7, 3, std::nullopt, BookSide::kAsk, BookOperation::kUpdate, ""},
      {-1, -4, "", BookSide::kAsk, BookOperation::kUpdate, ""},
  };
  for (const auto& c : cases) {
    tws::DepthRow row;
    row.position = 4;
    row.side = c.side;
    row.operation = c.operation;
    row.market_maker = c.maker;
    row.price = 12.5;
    row.size = 300.7;
    const BookLevelUpdate u = depth_update(row);
    EXPECT_EQ(u, (BookLevelUpdate{c.want_exchange, 12.5, 300, 4, c.want_side, c.want_op}))
        << c.side << "/" << c.operation;
  }
}

TEST(IbkrDecode, TradeTimesAreUtcClockTexts) {
  EXPECT_EQ(utc_clock_text(1765836805), "22:13:25");  // 2025-12-15
  EXPECT_EQ(utc_clock_text(3725), "01:02:05");
  EXPECT_EQ(utc_clock_text(-1), "23:59:59");
  EXPECT_EQ(utc_clock_text(kMax), std::nullopt);
  EXPECT_EQ(utc_clock_text(kMin), std::nullopt);

  tws::TickByTickTrade t;
  t.time = 1765836805;
  t.price = 12.5;
  t.size = 0.5;
  t.exchange = "ARCA";
  EXPECT_EQ(tick_trade_print(t), (TradePrint{"22:13:25", "ARCA", 12.5, 0}));
  t.size = std::nan("");
  EXPECT_EQ(tick_trade_print(t).size, 0);
}

TEST(IbkrDecode, RtVolumeTexts) {
  const struct {
    const char* text;
    std::optional<RtVolume> want;
  } cases[] = {
      {"12.5;100;1765836800900;500;12.45;true", RtVolume{12.5, 100, "22:13:20", 12.45}},
      {"12.5;100;;500;12.45;true", RtVolume{12.5, 100, "", 12.45}},
      {"12.5;100;12a;500;12.45;true", RtVolume{12.5, 100, "", 12.45}},
      {"12.5;100; 1765836800900;500;12.45", RtVolume{12.5, 100, "", 12.45}},
      {"12.5;100;+1765836800900;500;12.45", RtVolume{12.5, 100, "22:13:20", 12.45}},
      {"12.5;100;-1;500;12.45", RtVolume{12.5, 100, "23:59:59", 12.45}},
      {"12.5;100;99999999999999999999;500;12.45", RtVolume{12.5, 100, "", 12.45}},
      {"12.5;99.9;0;;1e1;", RtVolume{12.5, 99.9, "00:00:00", 10.0}},
      {"+12.5;-3.7;0;0;.5", RtVolume{12.5, -3.7, "00:00:00", 0.5}},
      {"12.5;100;1765836800900;500", std::nullopt},    // four fields
      {";100;1765836800900;500;12.45", std::nullopt},  // no price
      {"12.5;abc;1765836800900;500;12.45", std::nullopt},
      {"12.5;100;1765836800900;500;", std::nullopt},  // no VWAP
      {"12.5 ;100;0;500;12.45", std::nullopt},        // white space is not a number
      {"12.5;100;0;500; 12.45", std::nullopt},
      {"++1;100;0;500;12.45", std::nullopt},
      {"12.5;100;9223372036854775807;500;12.45", std::nullopt},  // beyond the calendar
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_rt_volume(c.text), c.want) << c.text;

  auto words = parse_rt_volume("inf;nan;0;0;-infinity");
  ASSERT_TRUE(words);
  EXPECT_TRUE(std::isinf(words->price));
  EXPECT_TRUE(std::isnan(words->size));
  EXPECT_EQ(words->vwap, -std::numeric_limits<double>::infinity());
  auto huge = parse_rt_volume("1e400;1;0;0;1e-400");
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(huge->price));
  EXPECT_EQ(huge->vwap, 0.0);
}

// Numbers past the double range read the same under a locale whose decimal point is ",".
TEST(IbkrDecode, RtVolumeOutOfRangeNumbersIgnoreTheLocale) {
  morvalen::testing::ScopedLocale locale(morvalen::testing::kLatin1Locale, "de_DE", "ISO-8859-1");
  if (!locale.ok())
    GTEST_SKIP() << locale.why();
  auto huge = parse_rt_volume("1.5e400;1;0;0;-2.5e-400");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->price, std::numeric_limits<double>::infinity());
  EXPECT_EQ(huge->vwap, 0.0);
  EXPECT_TRUE(std::signbit(huge->vwap));
}

TEST(IbkrDecode, RtVolumePrintsCarryNoExchange) {
  EXPECT_EQ(rt_volume_print(RtVolume{12.5, 99.9, "22:13:20", 12.45}),
            (TradePrint{"22:13:20", "", 12.5, 99}));
  EXPECT_EQ(rt_volume_print(RtVolume{12.5, -3.7, "", 12.45}).size, -3);
}

BookLevelUpdate row(BookSide side, std::int32_t position, BookOperation op, std::int64_t size) {
  return BookLevelUpdate{"X", 1.0, size, position, side, op};
}

TEST(IbkrDecode, ShownRowsFollowTheBookAndClearBothSides) {
  ShownRows shown;
  shown.apply(row(BookSide::kBid, 2, BookOperation::kInsert, 5));
  shown.apply(row(BookSide::kBid, 0, BookOperation::kInsert, 5));
  shown.apply(row(BookSide::kBid, 0, BookOperation::kUpdate, 7));  // same row
  shown.apply(row(BookSide::kAsk, 1, BookOperation::kUpdate, 5));  // an update puts a row too
  shown.apply(row(BookSide::kAsk, 3, BookOperation::kInsert, 5));
  shown.apply(row(BookSide::kAsk, 3, BookOperation::kUpdate, 0));  // size 0 removes
  shown.apply(row(BookSide::kBid, 9, BookOperation::kDelete, 5));  // absent: nothing
  EXPECT_EQ(shown.size(), 3u);
  const auto removals = shown.clear();
  const std::vector<BookLevelUpdate> want = {
      {"", 0.0, 0, 0, BookSide::kBid, BookOperation::kDelete},
      {"", 0.0, 0, 2, BookSide::kBid, BookOperation::kDelete},
      {"", 0.0, 0, 1, BookSide::kAsk, BookOperation::kDelete},
  };
  EXPECT_EQ(removals, want);
  EXPECT_EQ(shown.size(), 0u);
  EXPECT_TRUE(shown.clear().empty());
}

TEST(IbkrConnectRule, AddressFromTheSettings) {
  DepthToolConfig c = depth_config_default();
  EXPECT_EQ(ibkr_host_or_default(c), "127.0.0.1");
  EXPECT_EQ(ibkr_address(c), "127.0.0.1:4001");
  c.ibkr_host = " tws.internal ";  // neither trimmed nor checked
  c.ibkr_port = 7497;
  EXPECT_EQ(ibkr_address(c), " tws.internal :7497");
}

TEST(IbkrConnectRule, OnlyABusyIdOrAPeerCloseIsRetried) {
  using Kind = tws::Error::Kind;
  const struct {
    tws::Error error;
    bool retried;
  } cases[] = {
      {{Kind::Tws, "TWS error 326: Unable to connect as the client id is already in use", 326},
       true},
      {{Kind::Handshake, "early eof: TWS closed the connection during the handshake", 0, true},
       true},
      {{Kind::Handshake, "TWS handshake failed: Connection reset by peer", 0, true}, true},
      {{Kind::Tws, "TWS error 3260: something else", 3260}, false},
      {{Kind::Connect, "could not connect to port 13260: Connection refused"}, false},
      {{Kind::Tws, "TWS error 502: already in use elsewhere", 502}, false},
      {{Kind::Connect, "could not resolve to any address"}, false},
      {{Kind::Timeout, "TWS handshake timed out"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client_id_in_use(c.error), c.retried) << c.error.text;
}

}  // namespace
}  // namespace brellix
