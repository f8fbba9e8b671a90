#pragma once
// Value types of the TWS socket API as this client sends and receives them. Numbers that TWS
// may leave unset are optional: an unset value reads as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvalen::tws {

// An instrument as TWS describes it. Empty texts and a contract id of 0 mean "not given".
struct Contract {
  int con_id = 0;
  std::string symbol;
  std::string sec_type;  // "STK", "OPT", "FUT", ...
  std::string last_trade_date_or_contract_month;
  std::optional<double> strike;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  bool include_expired = false;
  std::string sec_id_type;
  std::string sec_id;
  std::string issuer_id;
  std::string description;
};

// A stock routed by SMART in US dollars: the contract every caller of this client trades.
Contract stock_contract(std::string symbol);

// The order fields this client sends; the rest go out at TWS's defaults.
struct Order {
  std::string action;  // "BUY", "SELL", "SSHORT", "SLONG"
  double total_quantity = 0;
  std::string order_type;  // "MKT", "LMT", "STP", "STP LMT", ...
  std::optional<double> limit_price;
  std::optional<double> aux_price;
  std::string tif;  // "DAY", "GTC", "IOC", "GTD", "OPG", "FOK", ...
  std::string account;
  std::string order_ref;
  bool transmit = true;
  bool outside_rth = false;
};

struct OrderState {
  std::string status;
};

// An open order as TWS reports it (the fields up to its order state).
struct OpenOrder {
  int order_id = 0;
  Contract contract;
  Order order;
  OrderState state;
  std::optional<int> client_id;
  std::optional<std::int64_t> perm_id;
};

struct OrderStatus {
  int order_id = 0;
  std::string status;
  std::optional<double> filled;
  std::optional<double> remaining;
  std::optional<double> avg_fill_price;
  std::optional<std::int64_t> perm_id;
  std::optional<int> parent_id;
  std::optional<double> last_fill_price;
  std::optional<int> client_id;
  std::string why_held;
  std::optional<double> mkt_cap_price;
};

struct ContractDescription {
  Contract contract;  // con_id, symbol, sec_type, primary_exchange, currency, description
  std::vector<std::string> derivative_sec_types;
};

struct ContractDetails {
  Contract contract;
  std::string market_name;
  std::optional<double> min_tick;
  std::string order_types;
  std::string valid_exchanges;
  std::optional<int> price_magnifier;
  std::optional<int> under_con_id;
  std::string long_name;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;  // TWS's text: entries separated by ";"
  std::string liquid_hours;
  std::string stock_type;

  // The trading-hours entries, empty ones dropped.
  std::vector<std::string> trading_hours_entries() const;
};

}  // namespace morvalen::tws
