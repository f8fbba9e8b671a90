#pragma once
// BrokerEvent: one item of news a broker adapter learnt by itself, moved whole from the
// adapter's reader thread to the broker-event streamer and folded into the trading state.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/records/account.hpp"
#include "core/records/account_metrics.hpp"
#include "core/records/instrument.hpp"
#include "core/records/order.hpp"
#include "core/records/order_rejection.hpp"
#include "core/records/position.hpp"
#include "core/records/price_quote.hpp"
#include "core/records/short_locate.hpp"

namespace morvalen::core {

// One price level of a broker-supplied book side, in the broker's order.
struct BrokerDepthLevel {
  double price = 0.0;
  std::int64_t size = 0;
  // (exchange code, size), one pair per exchange quoting at the price, in the broker's order.
  std::vector<std::pair<std::string, std::int64_t>> exchanges;
  friend bool operator==(const BrokerDepthLevel&, const BrokerDepthLevel&) = default;
};

namespace broker_event {

struct Accounts {
  std::vector<Account> accounts;
  std::optional<Account> current;
};
struct AccountSwitched {
  std::string account_id;
};
struct AccountMetrics {
  core::AccountMetrics metrics;
  std::string account_id;  // empty when the sender has none
};
struct Orders {
  std::string account_id;
  std::vector<Order> orders;
};
struct Positions {
  std::string account_id;
  std::vector<Position> positions;
};
struct Instruments {
  std::vector<Instrument> instruments;
};
// The symbol and only the figures this update carries.
struct PriceUpdate {
  PriceQuote quote;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
};
struct ShortLocateUpdate {
  ShortLocateRequest request;
};
struct OrderRejection {
  core::OrderRejection rejection;
};
struct Depth {
  std::string symbol;
  std::vector<BrokerDepthLevel> bids;
  std::vector<BrokerDepthLevel> asks;
};
// One trade print.
struct Trades {
  std::string symbol;
  std::string exchange;   // empty when the print names none
  std::int64_t time = 0;  // milliseconds since the Unix epoch
  double price = 0.0;
  double size = 0.0;
};
struct DefaultRoutes {
  std::map<std::string, std::map<std::string, std::string>> routes;
};
struct UserSettings {
  std::map<std::string, std::string> settings;
};
// Sent by a stream thread each time a socket read timed out.
struct StreamIdle {};

}  // namespace broker_event

using BrokerEvent =
    std::variant<broker_event::Accounts, broker_event::AccountSwitched,
                 broker_event::AccountMetrics, broker_event::Orders, broker_event::Positions,
                 broker_event::Instruments, broker_event::PriceUpdate,
                 broker_event::ShortLocateDestinations, broker_event::ShortLocateUpdate,
                 broker_event::OrderRejection, broker_event::Depth, broker_event::Trades,
                 broker_event::DefaultRoutes, broker_event::UserSettings, broker_event::StreamIdle>;

// The variant's name ("Accounts", "PriceUpdate", ...), for diagnostics.
std::string_view broker_event_name(const BrokerEvent& event);

}  // namespace morvalen::core
