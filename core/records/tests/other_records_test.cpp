/*
 * Checks how account metrics, accounts, price quotes, short locates and order rejections pass
 * between C++ records and JSON or debug text. Only the metrics are read from JSON here; the other
 * records are filled in by hand and written out. Exact text comparisons pin key order and number
 * format, while comparisons with the parsed text show that the value-building writers agree with
 * the text writers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/records/account.hpp"
#include "core/records/account_metrics.hpp"
#include "core/records/order_rejection.hpp"
#include "core/records/price_quote.hpp"
#include "core/records/short_locate.hpp"

using namespace morvalen::core;
using nlohmann::json;

TEST(AccountMetricsRead, NullEmptyAndStrictNumbers) {
  auto none = deserialize_account_metrics(json(nullptr));
  // The outer result says whether reading worked, the inner optional whether there was a record.
  // Null succeeds with an empty optional, while {} and [] give a default record.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  for (const char* text : {"{}", "[]"}) {
    auto m = deserialize_account_metrics(json::parse(text));
    ASSERT_TRUE(m && *m);
    EXPECT_EQ(**m, AccountMetrics{});
  }
  auto bad = deserialize_account_metrics(json::parse(R"({"equity":"NaN"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: string \"NaN\", expected f64");
  // Array input fills fields by position, so 12 lands in the last one, day_open_pl. A thirteenth
  // element is refused, not dropped.
  auto full = deserialize_account_metrics(json::parse(R"([1,2,3,4,5,6,7,8,9,10,11,12])"));
  ASSERT_TRUE(full && *full);
  EXPECT_EQ((*full)->day_open_pl, 12.0);
  auto too_long = deserialize_account_metrics(json::parse(R"([1,2,3,4,5,6,7,8,9,10,11,12,13])"));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "invalid length 13, expected fewer elements in array");
  EXPECT_EQ(account_metrics_field_from_name("dayOpenPl"), AccountMetricsField::DayOpenPl);
}

TEST(AccountMetricsWrite, NonFiniteAsNull) {
  AccountMetrics m;
  m.equity = HUGE_VAL;
  m.open_pl = std::nan("");
  m.available_funds = 1000.0;
  std::string text = serialize_account_metrics(m);
  // Unset, infinite and NaN numbers come out alike as null, because JSON has no literal for the
  // last two.
  EXPECT_EQ(text,
            R"({"availableFunds":1000.0,"openPl":null,"equity":null,"initialMargin":null,)"
            R"("maintenanceMargin":null,"netLiquidation":null,"cashWithoutLoan":null,)"
            R"("stockBuyingPower":null,"settledFunds":null,"dayClosedPl":null,"dayNetPl":null,)"
            R"("dayOpenPl":null})");
  // nlohmann dumps an infinite number as null but still types it as a number, so this shows that
  // the writer stores a real null.
  EXPECT_TRUE(serialize_account_metrics_value(m)["equity"].is_null());
}

TEST(AccountWrite, OnlyId) {
  Account a;
  a.id = "ACC-1";
  EXPECT_EQ(serialize_account(a),
            R"({"id":"ACC-1","accountCode":null,"paperMoney":null,"cashType":null,)"
            R"("tradeAssetTypes":null,"currency":null})");
  a.trade_asset_types = std::vector<std::string>{"STOCK", "OPTION"};
  a.paper_money = true;
  json v = serialize_account_value(a);
  EXPECT_EQ(v["tradeAssetTypes"], json::parse(R"(["STOCK","OPTION"])"));
  EXPECT_EQ(v["paperMoney"], true);
  EXPECT_EQ(v, json::parse(serialize_account(a)));
}

TEST(PriceQuoteWrite, Keys) {
  PriceQuote q;
  q.symbol = "AAPL";
  q.bid = 1.0;
  q.volume = 1200;
  EXPECT_EQ(serialize_price_quote(q),
            R"({"symbol":"AAPL","bid":1.0,"ask":null,"last":null,"timestamp":null,"volume":1200})");
}

TEST(ShortLocateWrite, QuoteAndStatuses) {
  ShortLocateRequest r;
  r.id = "r1";
  r.symbol = "GME";
  r.requested_quantity = 100;
  r.destination = "LOC";
  r.created_at = "2025-01-01T00:00:00Z";
  // The status was not set above, so PENDING comes from the record's default.
  EXPECT_EQ(serialize_short_locate_request(r),
            R"({"id":"r1","symbol":"GME","requestedQuantity":100,"destination":"LOC",)"
            R"("status":"PENDING","quote":null,"createdAt":"2025-01-01T00:00:00Z"})");
  r.quote = ShortLocateQuote{100, 0.05, 5.0, "2025-01-01T00:05:00Z"};
  r.status = ShortLocateStatus::Quoted;
  std::string text = serialize_short_locate_request(r);
  EXPECT_NE(text.find(R"("quote":{"availableQuantity":100,"ratePerShare":0.05,"totalCost":5.0,)"
                      R"("expiresAt":"2025-01-01T00:05:00Z"})"),
            std::string::npos);
  EXPECT_EQ(serialize_short_locate_request_value(r), json::parse(text));
  const std::pair<ShortLocateStatus, const char*> statuses[] = {
      {ShortLocateStatus::Pending, "PENDING"},   {ShortLocateStatus::Quoted, "QUOTED"},
      {ShortLocateStatus::Accepted, "ACCEPTED"}, {ShortLocateStatus::Declined, "DECLINED"},
      {ShortLocateStatus::Expired, "EXPIRED"},   {ShortLocateStatus::Failed, "FAILED"},
  };
  for (auto [s, t] : statuses) {
    r.status = s;
    EXPECT_NE(serialize_short_locate_request(r).find(std::string("\"status\":\"") + t + "\""),
              std::string::npos);
  }
  // r still holds the last status of the loop, so the table has to end with Failed. Debug text
  // spells it Failed where JSON has FAILED.
  EXPECT_NE(debug_text(r).find("status: Failed"), std::string::npos);
}

TEST(OrderRejectionDebug, Fields) {
  EXPECT_EQ(debug_text(OrderRejection{"C1", "AAPL", "no funds"}),
            "OrderRejection { order_code: \"C1\", symbol: \"AAPL\", reason: \"no funds\" }");
}
