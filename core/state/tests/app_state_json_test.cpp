#include "core/state/app_state_json.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/records/record.hpp"
#include "core/state/tests/fixtures.hpp"

namespace morvalen::core {
namespace {

using namespace fixtures;

constexpr const char* kNewState =
    R"({"current_account":null,"accounts":[],"metrics":null,"positions":[],"orders":[],)"
    R"("instruments":[],"prices":{},"connected":false,"status":"Disconnected",)"
    R"("short_locate_requests":[]})";

TEST(AppStateJsonTest, NewStateExactly) {
  AppState state = AppState::new_state();
  EXPECT_EQ(serialize_trading_state_payload(state), std::string(R"({"state":)") + kNewState + "}");
  EXPECT_EQ(serialize_app_state(state), nlohmann::json::parse(kNewState));
  std::string out;
  json::JsonWriter w(out);
  write_app_state(w, state);
  EXPECT_EQ(out, kNewState);
}

TEST(AppStateJsonTest, FilledStateEmbedsEachRecordInItsOwnForm) {
  AppState state = AppState::new_state();
  state.current_account = account("A");
  state.accounts = {account("A"), account("B")};
  state.metrics = metrics(12.5);
  state.positions = {position("A", "7", -3)};
  state.orders = {order("c1", "1", "AAPL", "WORKING"), order("c2", "2", "MSFT", "FILLED")};
  state.instruments = {instrument("7", "AAPL")};
  state.prices["AAPL"] = quote("AAPL", 1, 2, 3, 4, 5);
  state.prices["MSFT"] = quote("MSFT", {}, {}, {});
  state.connected = true;
  state.status = "Connected \"live\"";
  state.short_locate_requests = {quoted_locate("L1", "GME")};
  // Never written.
  state.short_locate_destinations = {"X"};
  state.metrics_cache["A"] = metrics(1);
  state.default_routes["r"] = {{"a", "b"}};
  state.user_settings["k"] = "v";
  state.buffered_positions["B"] = {position("B", "1", 1)};
  state.buffered_orders["B"] = {order("c", "1", "X", "Y")};

  auto text = [](const auto& record) { return record_to_json_text(record); };
  std::string expected =
      std::string(R"({"state":{"current_account":)") + text(account("A")) + R"(,"accounts":[)" +
      text(account("A")) + "," + text(account("B")) + R"(],"metrics":)" + text(metrics(12.5)) +
      R"(,"positions":[)" + text(position("A", "7", -3)) + R"(],"orders":[)" +
      text(order("c1", "1", "AAPL", "WORKING")) + "," + text(order("c2", "2", "MSFT", "FILLED")) +
      R"(],"instruments":[)" + text(instrument("7", "AAPL")) + R"(],"prices":{"AAPL":)" +
      text(quote("AAPL", 1, 2, 3, 4, 5)) + R"(,"MSFT":)" + text(quote("MSFT", {}, {}, {})) +
      R"(},"connected":true,"status":"Connected \"live\"",)" + R"("short_locate_requests":[)" +
      text(quoted_locate("L1", "GME")) + "]}}";
  EXPECT_EQ(serialize_trading_state_payload(state), expected);

  nlohmann::json value = serialize_app_state(state);
  EXPECT_EQ(value, nlohmann::json::parse(expected)["state"]);
  EXPECT_EQ(value.size(), 10u);
}

TEST(AppStateJsonTest, NonFiniteFiguresAreNull) {
  AppState state = AppState::new_state();
  AccountMetrics m;
  m.equity = std::numeric_limits<double>::quiet_NaN();
  m.open_pl = std::numeric_limits<double>::infinity();
  state.metrics = m;
  state.prices["X"] = quote("X", std::numeric_limits<double>::infinity(), 10, {});
  auto written = nlohmann::json::parse(serialize_trading_state_payload(state))["state"];
  EXPECT_TRUE(written["metrics"]["equity"].is_null());
  EXPECT_TRUE(written["metrics"]["openPl"].is_null());
  EXPECT_TRUE(written["prices"]["X"]["bid"].is_null());
  EXPECT_EQ(written["prices"]["X"]["ask"], 10.0);
  auto value = serialize_app_state(state);
  EXPECT_TRUE(value["metrics"]["equity"].is_null());
  EXPECT_TRUE(value["prices"]["X"]["bid"].is_null());
  // Dumping the value cannot throw.
  EXPECT_NO_THROW((void)value.dump());
}

TEST(AppStateJsonTest, InvalidUtf8InTextsStaysWritable) {
  AppState state = AppState::new_state();
  state.status = std::string("bad \xff byte");
  state.prices[std::string("S\xfe")] = quote(std::string("S\xfe"), 1, {}, {});
  auto text = serialize_trading_state_payload(state);
  EXPECT_TRUE(nlohmann::json::accept(text));
  EXPECT_NO_THROW((void)serialize_app_state(state).dump());
}

}  // namespace
}  // namespace morvalen::core
