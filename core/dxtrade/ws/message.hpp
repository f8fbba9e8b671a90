#pragma once
// DxTradeMessage: one typed message of the DXtrade stream, made from one envelope by
// parse_dxtrade_message and turned into broker events by dxtrade_message_to_events.

#include <map>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records/account_metrics.hpp"
#include "core/records/instrument.hpp"
#include "core/records/order.hpp"
#include "core/records/order_rejection.hpp"
#include "core/records/position.hpp"
#include "core/records/price_quote.hpp"
#include "core/records/short_locate.hpp"
#include "core/wire/dxtrade_wire.hpp"

namespace morvalen::dxtrade {

namespace msg {

struct Accounts {
  core::AccountsBody body;
  friend bool operator==(const Accounts&, const Accounts&) = default;
};
struct AccountSwitched {
  std::string account_id;
  friend bool operator==(const AccountSwitched&, const AccountSwitched&) = default;
};
struct AccountMetrics {
  std::string account_id;
  core::AccountMetrics metrics;
  friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};
struct Orders {
  std::string account_id;
  std::vector<core::Order> orders;
  friend bool operator==(const Orders&, const Orders&) = default;
};
struct Positions {
  std::string account_id;
  std::vector<core::Position> positions;
  friend bool operator==(const Positions&, const Positions&) = default;
};
struct Instruments {
  std::vector<core::Instrument> instruments;
  friend bool operator==(const Instruments&, const Instruments&) = default;
};
struct Quotes {
  std::vector<core::PriceQuote> quotes;
  friend bool operator==(const Quotes&, const Quotes&) = default;
};
struct Trades {
  std::vector<core::PriceQuote> quotes;
  friend bool operator==(const Trades&, const Trades&) = default;
};
struct Summaries {
  std::vector<core::PriceQuote> quotes;
  friend bool operator==(const Summaries&, const Summaries&) = default;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
  friend bool operator==(const ShortLocateDestinations&, const ShortLocateDestinations&) = default;
};
struct ShortLocateUpdate {
  core::ShortLocateRequest request;
  friend bool operator==(const ShortLocateUpdate&, const ShortLocateUpdate&) = default;
};
struct ShortLocateOrders {
  std::vector<core::ShortLocateRequest> requests;
  friend bool operator==(const ShortLocateOrders&, const ShortLocateOrders&) = default;
};
struct DefaultRoutes {
  std::map<std::string, std::map<std::string, std::string>> routes;
  friend bool operator==(const DefaultRoutes&, const DefaultRoutes&) = default;
};
struct UserSettings {
  std::map<std::string, std::string> settings;
  friend bool operator==(const UserSettings&, const UserSettings&) = default;
};
struct Ladder {
  std::vector<core::LadderBookWire> books;
  friend bool operator==(const Ladder&, const Ladder&) = default;
};
struct TimeAndSale {
  std::vector<core::TimeAndSaleSymbolWire> symbols;
  friend bool operator==(const TimeAndSale&, const TimeAndSale&) = default;
};
struct OrderRejectReasons {
  std::vector<core::OrderRejection> rejections;
  friend bool operator==(const OrderRejectReasons&, const OrderRejectReasons&) = default;
};
// A type the parser does not handle, or a body it could not read: the envelope's type text
// and body, untouched.
struct Unknown {
  std::string msg_type;
  nlohmann::json raw;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

}  // namespace msg

using DxTradeMessage =
    std::variant<msg::Accounts, msg::AccountSwitched, msg::AccountMetrics, msg::Orders,
                 msg::Positions, msg::Instruments, msg::Quotes, msg::Trades, msg::Summaries,
                 msg::ShortLocateDestinations, msg::ShortLocateUpdate, msg::ShortLocateOrders,
                 msg::DefaultRoutes, msg::UserSettings, msg::Ladder, msg::TimeAndSale,
                 msg::OrderRejectReasons, msg::Unknown>;

}  // namespace morvalen::dxtrade
