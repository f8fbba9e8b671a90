#include "core/broker/broker_error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace morvalen::core {
namespace {

struct DisplayCase {
  BrokerError error;
  BrokerErrorKind kind;
  std::string text;
};

TEST(BrokerErrorTest, DisplayTextOfEveryKind) {
  const DisplayCase cases[] = {
      {BrokerError::config("Unsupported order type: STOP"), BrokerErrorKind::Config,
       "config error: Unsupported order type: STOP"},
      {BrokerError::login("bad password"), BrokerErrorKind::Login, "login failed: bad password"},
      {BrokerError::http("Order rejected: HTTP 400 {}"), BrokerErrorKind::Http,
       "HTTP error: Order rejected: HTTP 400 {}"},
      {BrokerError::websocket("handshake refused"), BrokerErrorKind::WebSocket,
       "WebSocket error: handshake refused"},
      {BrokerError::json("expected value at line 1 column 1"), BrokerErrorKind::Json,
       "JSON error: expected value at line 1 column 1"},
      {BrokerError::io("Connection refused"), BrokerErrorKind::Io, "IO error: Connection refused"},
      {BrokerError::live_account_guard("U123", std::nullopt), BrokerErrorKind::LiveAccountGuard,
       "live account guard: account U123 is not a paper account (paperMoney=None). Set "
       "allow_live = true to trade on live accounts."},
      {BrokerError::live_account_guard("U123", false), BrokerErrorKind::LiveAccountGuard,
       "live account guard: account U123 is not a paper account (paperMoney=Some(false)). Set "
       "allow_live = true to trade on live accounts."},
      {BrokerError::live_account_guard("DU9", true), BrokerErrorKind::LiveAccountGuard,
       "live account guard: account DU9 is not a paper account (paperMoney=Some(true)). Set "
       "allow_live = true to trade on live accounts."},
      // Payload text goes in unchanged, braces and all.
      {BrokerError::config(""), BrokerErrorKind::Config, "config error: "},
      {BrokerError::http("{} %s \n"), BrokerErrorKind::Http, "HTTP error: {} %s \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.display(), c.text);
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(BrokerErrorTest, IoFromErrorCodeUsesItsDescription) {
  auto code = std::make_error_code(std::errc::connection_refused);
  auto error = BrokerError::io(code);
  EXPECT_EQ(error.kind(), BrokerErrorKind::Io);
  EXPECT_EQ(error.display(), "IO error: " + code.message());
}

TEST(BrokerErrorTest, GuardKeepsAccountAndFlag) {
  auto error = BrokerError::live_account_guard("U1", false);
  EXPECT_EQ(error.account(), "U1");
  EXPECT_EQ(error.paper_money(), std::optional<bool>(false));
  EXPECT_EQ(error, BrokerError::live_account_guard("U1", false));
  EXPECT_NE(error, BrokerError::live_account_guard("U1", std::nullopt));
  EXPECT_NE(BrokerError::config("x"), BrokerError::login("x"));
}

}  // namespace
}  // namespace morvalen::core
