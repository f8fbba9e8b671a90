#pragma once
// The page's trading, account, short-locate, search, tunables and diagnostic commands. Each
// runs as a task on the runtime, takes one BackendState field at a time and only for a lookup
// or a handle copy, runs its broker call on the blocking pool, and fails with the text the page
// shows ("Not connected", the broker's error text, "Task join error: ...").
//
//   place_order, close_symbol_position, cancel_order, close_position -> the broker's text
//   switch_account     -> live-account guard, broker switch, "connection-status", refresh
//   get_trading_state  -> connection flag, current account, whole trading state, active symbol
//   request/accept/decline_short_locate -> broker call with timed "[diag/cmd]" lines
//   get_short_locate_destinations/requests -> stored lists, sent again to every window
//   search_symbol      -> one record from the cached instruments or the broker, or none
//   subscribe_quotes   -> broker quote subscription
//   dxtrade_*          -> read and change the DXtrade tunables, each change saved
//   get_hotkeys, diag_log, diag_get_window_label, diag_ping_locator

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/command_context.hpp"
#include "core/records/record.hpp"
#include "core/records/short_locate.hpp"
#include "core/settings/sections.hpp"
#include "core/state/app_state.hpp"
#include "core/state/app_state_json.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::trading_cmds {

template <class T>
using Task = boost::asio::awaitable<Result<T>>;

// ---- orders ----

struct PlaceOrderArgs {
  std::string symbol;
  std::string side;
  std::string order_type;
  double quantity = 0.0;
  std::optional<double> price;
  std::optional<double> stop_price;
  std::string tif;
};

Task<std::string> place_order(CommandContext ctx, PlaceOrderArgs args);
Task<std::string> close_symbol_position(CommandContext ctx, std::string symbol, double fraction,
                                        std::optional<double> price);
Task<std::string> cancel_order(CommandContext ctx, std::string order_chain_id);
Task<std::string> close_position(CommandContext ctx, std::string position_code, std::string symbol);

// ---- account ----

struct TradingStateAnswer {
  bool connected = false;
  std::optional<std::string> account;
  std::optional<core::AppState> state;
  // The active market-data symbol: a window that opens after it was announced prices its
  // closes from that symbol's book.
  std::optional<std::string> l2_symbol;
};

Task<void> switch_account(CommandContext ctx, std::string account_id);
Task<TradingStateAnswer> get_trading_state(CommandContext ctx);
// The answer's JSON text, as its record writes it, the orders' texts taken from `orders` where
// unchanged since its last use.
std::string trading_state_answer_text(const TradingStateAnswer& answer, core::OrderTexts& orders);

// ---- short locates ----

Task<void> request_short_locate(CommandContext ctx, std::string symbol, std::int64_t quantity,
                                std::string destination);
Task<void> accept_short_locate(CommandContext ctx, std::string locate_id);
Task<void> decline_short_locate(CommandContext ctx, std::string locate_id);
Task<std::vector<std::string>> get_short_locate_destinations(CommandContext ctx);
Task<std::vector<core::ShortLocateRequest>> get_short_locate_requests(CommandContext ctx);

// ---- search ----

struct SymbolRecord {
  std::string symbol;
  std::string description;
  std::optional<std::string> borrow_status;  // "ETB" or "HTB"
  friend bool operator==(const SymbolRecord&, const SymbolRecord&) = default;
};

Task<std::optional<SymbolRecord>> search_symbol(CommandContext ctx, std::string query);
Task<void> subscribe_quotes(CommandContext ctx, std::vector<std::string> symbols);

// ---- DXtrade tunables ----

struct DxtradeTunables {
  std::uint64_t keepalive_secs = 0;
  std::uint64_t http_refresh_secs = 0;
  std::uint64_t periodic_log_secs = 0;
  bool wire_log_enabled = false;
  bool reuse_http_session = false;
  bool reuse_tracking_id = false;
};

Task<DxtradeTunables> dxtrade_get_tunables(CommandContext ctx);
// The interval setters refuse a value the settings file cannot hold.
Task<std::uint64_t> dxtrade_set_keepalive_secs(CommandContext ctx, std::uint64_t secs);
Task<std::uint64_t> dxtrade_set_http_refresh_secs(CommandContext ctx, std::uint64_t secs);
Task<std::uint64_t> dxtrade_set_periodic_log_secs(CommandContext ctx, std::uint64_t secs);
Task<bool> dxtrade_set_wire_log(CommandContext ctx, bool enabled);
Task<bool> dxtrade_set_reuse_http_session(CommandContext ctx, bool enabled);
Task<bool> dxtrade_set_reuse_tracking_id(CommandContext ctx, bool enabled);
// Copies the six tunables into the settings' debug section (an interval the file cannot hold
// is left out, with a warning) and saves the file. A failed save is logged and is the error,
// "Failed to save config: {}".
Task<void> persist_dxtrade_tunables(CommandContext ctx);

// ---- hotkeys and diagnostics ----

Task<std::vector<core::HotkeyBinding>> get_hotkeys(CommandContext ctx);
Task<void> diag_log(CommandContext ctx, std::string msg);
Task<std::string> diag_get_window_label(CommandContext ctx);
Task<std::uint64_t> diag_ping_locator(CommandContext ctx, std::uint64_t tick);

}  // namespace morvalen::app::trading_cmds

// The answers' JSON forms, written by core::record_to_json_text: keys in declaration order.
namespace morvalen::core {

// The whole trading state as a field value (written only, never read from the page).
struct AppStateKind {
  using type = AppState;
  static void write(json::JsonWriter& w, const type& v) { write_app_state(w, v); }
};

// {"connected":..,"account":..|null,"state":{..}|null,"l2_symbol":..|null}
template <>
struct RecordInfo<app::trading_cmds::TradingStateAnswer> {
  using A = app::trading_cmds::TradingStateAnswer;
  static constexpr std::string_view name = "TradingStateAnswer";
  static constexpr auto fields =
      std::make_tuple(field<FlagKind, &A::connected>("connected", "connected"),
                      field<OptText, &A::account>("account", "account"),
                      field<OptionalKind<AppStateKind>, &A::state>("state", "state"),
                      field<OptText, &A::l2_symbol>("l2_symbol", "l2_symbol"));
};

// {"symbol":..,"description":..,"borrow_status":..|null}
template <>
struct RecordInfo<app::trading_cmds::SymbolRecord> {
  using S = app::trading_cmds::SymbolRecord;
  static constexpr std::string_view name = "SymbolRecord";
  static constexpr auto fields =
      std::make_tuple(field<TextKind, &S::symbol>("symbol", "symbol"),
                      field<TextKind, &S::description>("description", "description"),
                      field<OptText, &S::borrow_status>("borrow_status", "borrow_status"));
};

template <>
struct RecordInfo<app::trading_cmds::DxtradeTunables> {
  using T = app::trading_cmds::DxtradeTunables;
  static constexpr std::string_view name = "DxtradeTunables";
  static constexpr auto fields = std::make_tuple(
      field<UnsignedKind, &T::keepalive_secs>("keepalive_secs", "keepalive_secs"),
      field<UnsignedKind, &T::http_refresh_secs>("http_refresh_secs", "http_refresh_secs"),
      field<UnsignedKind, &T::periodic_log_secs>("periodic_log_secs", "periodic_log_secs"),
      field<FlagKind, &T::wire_log_enabled>("wire_log_enabled", "wire_log_enabled"),
      field<FlagKind, &T::reuse_http_session>("reuse_http_session", "reuse_http_session"),
      field<FlagKind, &T::reuse_tracking_id>("reuse_tracking_id", "reuse_tracking_id"));
};

}  // namespace morvalen::core
