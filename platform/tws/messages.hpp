#pragma once
// Every answer of TWS that this client understands, as one variant, and the pure decoder that
// turns a message's fields into it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/tws/types.hpp"
#include "platform/tws/wire.hpp"

namespace morvalen::tws {

// An error of TWS about a request (request_id) or the connection (request_id -1).
struct TwsError {
  int request_id = -1;
  int code = 0;
  std::string message;
  std::string advanced_order_reject_json;
  // "TWS error {code}: {message}"; the code is what retry rules match on.
  std::string display() const;
};
// An informational message of TWS (codes 2100 to 2199: farm status and similar warnings).
struct Notice {
  int request_id = -1;
  int code = 0;
  std::string message;
};

struct ManagedAccounts {
  std::vector<std::string> accounts;
};
struct NextValidId {
  int order_id = 0;
};
struct AccountSummaryRow {
  int request_id = 0;
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
};
struct AccountSummaryEnd {
  int request_id = 0;
};
struct PositionRow {
  std::string account;
  Contract contract;
  std::optional<double> position;
  std::optional<double> avg_cost;
};
struct PositionEnd {};
struct OpenOrderEnd {};
struct ExecutionDetails {
  int request_id = -1;
  int order_id = 0;
};
struct CommissionReport {
  std::string exec_id;
};
struct Pnl {
  int request_id = 0;
  std::optional<double> daily_pnl;
  std::optional<double> unrealized_pnl;
  std::optional<double> realized_pnl;
};
struct SymbolSamples {
  int request_id = 0;
  std::vector<ContractDescription> descriptions;
};
struct ContractDetailsItem {
  int request_id = 0;
  ContractDetails details;
};
struct ContractDetailsEnd {
  int request_id = 0;
};
// One row of market depth; market_maker is set for the level-2 form of the message.
struct DepthRow {
  int request_id = 0;
  int position = 0;
  std::optional<std::string> market_maker;
  int operation = 0;  // 0 insert, 1 update, 2 delete
  int side = 0;       // 0 ask, 1 bid
  std::optional<double> price;
  std::optional<double> size;
  bool smart_depth = false;
};
// A tick-by-tick trade ("Last" or "AllLast"); time in whole seconds since 1970-01-01 UTC.
struct TickByTickTrade {
  int request_id = 0;
  int tick_type = 0;  // 1 Last, 2 AllLast
  std::int64_t time = 0;
  std::optional<double> price;
  std::optional<double> size;
  bool past_limit = false;
  bool unreported = false;
  std::string exchange;
  std::string special_conditions;
};
// Tick-by-tick data of the bid/ask and midpoint kinds, which this client does not unpack.
struct TickByTickOther {
  int request_id = 0;
  int tick_type = 0;
};
struct TickPrice {
  int request_id = 0;
  int tick_type = 0;
  std::optional<double> price;
  std::optional<double> size;
  int attributes = 0;
};
struct TickSize {
  int request_id = 0;
  int tick_type = 0;
  std::optional<double> size;
};
struct TickString {
  int request_id = 0;
  int tick_type = 0;
  std::string value;
};
struct TickGeneric {
  int request_id = 0;
  int tick_type = 0;
  std::optional<double> value;
};
struct TickReqParams {
  int request_id = 0;
};
struct TickSnapshotEnd {
  int request_id = 0;
};
struct MarketDataType {
  int request_id = 0;
  int type = 0;
};
// A message of a kind this client does not use.
struct Unhandled {
  int message_id = 0;
};
// A message this client could not read; request_id is set when it was read before the fault.
struct Undecodable {
  int message_id = 0;
  std::optional<int> request_id;
  std::string reason;
};

using Message =
    std::variant<TwsError, Notice, ManagedAccounts, NextValidId, AccountSummaryRow,
                 AccountSummaryEnd, PositionRow, PositionEnd, OpenOrder, OrderStatus, OpenOrderEnd,
                 ExecutionDetails, CommissionReport, Pnl, SymbolSamples, ContractDetailsItem,
                 ContractDetailsEnd, DepthRow, TickByTickTrade, TickByTickOther, TickPrice,
                 TickSize, TickString, TickGeneric, TickReqParams, TickSnapshotEnd, MarketDataType,
                 Unhandled, Undecodable>;

// Reads one message; never fails: a malformed message comes back as Undecodable.
Message decode_message(const Fields& fields, int server_version);

}  // namespace morvalen::tws
