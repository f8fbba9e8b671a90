#pragma once
// AppState: the trading state of the connected broker as the back end knows it, changed only
// by apply_event, the reducer that folds one BrokerEvent in and says whether anything the page
// shows has changed. A plain value with no lock of its own: its keeper serialises access.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/broker_event/broker_event.hpp"

namespace morvalen::core {

struct AppState {
  // Written to JSON, in this order.
  std::optional<Account> current_account;
  std::vector<Account> accounts;
  std::optional<AccountMetrics> metrics;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Instrument> instruments;
  std::map<std::string, PriceQuote> prices;
  bool connected = false;
  std::string status = "Disconnected";
  std::vector<ShortLocateRequest> short_locate_requests;
  // Never written.
  std::vector<std::string> short_locate_destinations;
  std::map<std::string, AccountMetrics> metrics_cache;
  std::map<std::string, std::map<std::string, std::string>> default_routes;
  std::map<std::string, std::string> user_settings;
  std::map<std::string, std::vector<Position>> buffered_positions;
  std::map<std::string, std::vector<Order>> buffered_orders;

  // The empty state: every field at its initial value.
  static AppState new_state() { return AppState{}; }

  // Folds one event in. True when the page's view of the state changed (the caller then
  // emits "state-update"). Never fails.
  bool apply_event(BrokerEvent event);

  // A deep copy of all sixteen fields.
  AppState clone() const { return *this; }

  // The current account's id, or none.
  std::optional<std::string> current_account_id() const;

  // True when no account is current (whatever the id), or when the id is non-empty and equals
  // the current account's id.
  bool matches_account(std::string_view account_id) const;
};

}  // namespace morvalen::core
