#pragma once
// Builders of the TWS answers a fake account sends (server version 176 layouts), so tests
// state orders, positions and figures as values instead of long field lists.

#include <optional>
#include <string>
#include <vector>

#include "platform/tws/wire.hpp"

namespace morvalen::testing {

using tws::Fields;

// TWS's text for a number it leaves unset.
inline constexpr const char* kTwsUnsetDouble = "1.7976931348623157E308";

struct FakeOpenOrder {
  int order_id = 1;
  int con_id = 265598;
  std::string symbol = "AAPL";
  std::string action = "BUY";  // "BUY", "SELL", "SSHORT", "SLONG"
  std::string quantity = "100";
  std::string order_type = "LMT";
  std::optional<std::string> limit_price = "12.5";  // none: sent unset
  std::string tif = "DAY";
  std::string account = "DU111111";
  std::string status = "Submitted";  // the order state's status
};

struct FakeOrderStatus {
  int order_id = 1;
  std::string status = "Submitted";
  std::string filled = "0";
  std::string remaining = "100";
  std::string avg_fill_price = "0";
};

struct FakePosition {
  std::string account = "DU111111";
  int con_id = 265598;
  std::string symbol = "AAPL";
  std::string position = "100";
  std::string avg_cost = "150";
};

Fields open_order_message(const FakeOpenOrder& o);
Fields order_status_message(const FakeOrderStatus& s);
Fields open_order_end_message();
Fields position_message(const FakePosition& p);
Fields position_end_message();
Fields account_summary_message(int request_id, const std::string& account, const std::string& tag,
                               const std::string& value, const std::string& currency = "USD");
Fields account_summary_end_message(int request_id);
// Unset figures go out as TWS's unset marker.
Fields pnl_message(int request_id, std::optional<double> daily, std::optional<double> unrealized,
                   std::optional<double> realized);
Fields execution_details_message(int request_id, int order_id);
Fields commission_report_message(const std::string& exec_id);

struct FakeContract {
  int con_id = 265598;
  std::string symbol = "AAPL";
  std::string sec_type = "STK";
  std::string primary_exchange = "NASDAQ";
  std::string currency = "USD";
  std::string description = "APPLE INC";
  // Contract details only.
  std::string long_name = "APPLE INC";
  std::string min_tick = "0.01";
  std::string multiplier;
  std::string trading_hours = "20261215:0400-20261215:2000;20261216:CLOSED";
};

// Matching symbols, one description per contract.
Fields symbol_samples_message(int request_id, const std::vector<FakeContract>& contracts);
Fields contract_details_message(int request_id, const FakeContract& c);
Fields contract_details_end_message(int request_id);

}  // namespace morvalen::testing
