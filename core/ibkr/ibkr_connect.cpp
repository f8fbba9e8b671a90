/*
 * Runs the connect as a fixed sequence: handshake, account choice, live-account guard, seed
 * requests, then the two streams and the broker. A local AppState collects the answers and leaves
 * with the result. A failure in the handshake, account choice, guard or stream setup ends the
 * connect, whereas a failed seed request just leaves its part of the state unseeded. The open
 * orders found on the way also go to the event stream in their TWS form.
 */
#include "core/ibkr/ibkr_connect.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "core/ibkr/account_fetch.hpp"
#include "core/ibkr/ibkr_broker.hpp"
#include "core/ibkr/open_orders.hpp"
#include "core/ibkr/order_mapping.hpp"
#include "core/ibkr/stderr_line.hpp"
#include "core/ibkr/stream_threads.hpp"

namespace morvalen::ibkr {

using core::BrokerError;

namespace {

// Connect attempts of this process; each attempt takes the next client id.
std::atomic<std::uint32_t> g_connect_attempts{0};

// The atomic counter gives concurrent attempts different numbers, and failed attempts use one up
// too. With base 2001 the first attempt gets 2001 and the next 2002, so a retry does not reuse an
// id TWS may still hold. The sum is unsigned because signed overflow would be undefined.
std::int32_t next_client_id(std::int32_t base) {
  const std::uint32_t n = g_connect_attempts.fetch_add(1);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + n);
}

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) {
      out += ", ";
    }
    out += id;
  }
  return out;
}

}  // namespace

core::Account ibkr_account_from_id(std::string_view id) {
  core::Account a;
  a.id = std::string(id);
  a.account_code = std::string(id);
  // Always a definite true or false. The guard in ibkr_connect accepts nothing but true, so a flag
  // left unset would count as live.
  a.paper_money = id.size() >= 2 && id.substr(0, 2) == "DU";
  a.currency = "USD";
  return a;
}

// Matches pieces of the error text, case-sensitively, and the first matching group wins. If the
// client words its errors differently, the hint silently disappears. Each hint starts with a space
// so it can be appended directly.
std::string ibkr_connect_hint(std::string_view text) {
  auto has = [&](std::string_view s) { return text.find(s) != std::string_view::npos; };
  if (has("fill whole buffer") || has("connection reset")) {
    return " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or "
           "handshake failed). Check that TWS is running and API connections are enabled.";
  }
  if (has("Connection refused") || has("No connection")) {
    return " \u2014 is TWS/Gateway running and accepting API connections?";
  }
  return "";
}

Result<core::BrokerConnectResult, BrokerError> ibkr_connect(const core::Config& settings,
                                                            const IbkrConnectOptions& options) {
  const std::string address = settings.broker.gateway_address.value_or(kDefaultGatewayAddress);
  const std::int32_t client_id =
      next_client_id(settings.broker.client_id.value_or(kDefaultClientId));
  ibkr_line("[ibkr] connecting to " + address + " with client_id=" + std::to_string(client_id));

  auto connected = tws::Client::connect(address, client_id, options.tws);
  if (!connected) {
    const std::string text = connected.error().display();
    return err(BrokerError::config("Failed to connect to TWS/Gateway at " + address +
                                   " (client_id=" + std::to_string(client_id) + "): " + text +
                                   ibkr_connect_hint(text)));
  }
  // Every failure below drops this, the only handle, which closes the connection.
  tws::Client client = std::move(*connected);
  ibkr_line("[ibkr] connected successfully (server_version=" +
            std::to_string(client.server_version()) + ")");

  auto managed = client.managed_accounts();
  if (!managed) {
    return err(BrokerError::config("Failed to get managed accounts: " + managed.error().display()));
  }
  // Guards the front() below, which needs at least one id.
  if (managed->empty()) {
    return err(BrokerError::config("No managed accounts returned by TWS"));
  }
  // Without an id in the settings, the first account TWS lists is used.
  std::string picked = managed->front();
  // An empty id in the settings file names no account.
  if (const auto& wanted = settings.account.id; wanted && !wanted->empty()) {
    bool found = false;
    for (const auto& id : *managed) {
      found = found || id == *wanted;
    }
    // Trading on another account than the one the user set is never silent.
    if (!found) {
      return err(BrokerError::config(
          "Account " + *wanted +
          " is not managed by this TWS connection (managed: " + joined(*managed) + ")"));
    }
    picked = *wanted;
  }

  core::broker_event::Accounts accounts;
  for (const auto& id : *managed) {
    accounts.accounts.push_back(ibkr_account_from_id(id));
  }
  accounts.current = ibkr_account_from_id(picked);
  core::AppState state = core::AppState::new_state();
  // Must precede the guard, which reads state.current_account.
  state.apply_event(std::move(accounts));

  // With allow_live off, "DU12" passes and "U12" is refused. The check comes before the broker is
  // built, so a refused account never gets an object that can place orders.
  if (!settings.account.allow_live && state.current_account &&
      state.current_account->paper_money != std::optional<bool>(true)) {
    return err(BrokerError::live_account_guard(state.current_account->id, false));
  }

  const auto wait = options.timings.fetch_answer;
  // A failed or empty fetch applies no event and the connect goes on.
  if (auto positions = ibkr_fetch_positions(client, picked, wait);
      positions && !positions->empty()) {
    state.apply_event(core::broker_event::Positions{picked, std::move(*positions)});
  }
  // Kept in TWS form because the orders are used twice: mapped for the state here, then moved into
  // the stream start below.
  std::vector<TwsOrderEntry> known_orders;
  if (auto entries = ibkr_fetch_open_order_entries(client, picked, wait); entries) {
    known_orders = std::move(*entries);
  }
  if (!known_orders.empty()) {
    std::vector<core::Order> orders;
    for (const auto& e : known_orders) {
      orders.push_back(ibkr_order_from_tws(e.open, e.status));
    }
    state.apply_event(core::broker_event::Orders{picked, std::move(orders)});
  }
  if (auto metrics = ibkr_fetch_account_summary(client, picked, wait)) {
    state.apply_event(core::broker_event::AccountMetrics{std::move(*metrics), picked});
  }

  // Both streams open while the client is still local, so a failure returns before a broker
  // exists.
  auto updates = client.order_updates();
  if (!updates) {
    return err(
        BrokerError::config("Failed to start order update stream: " + updates.error().display()));
  }
  auto pnl = client.pnl(picked, "");
  if (!pnl) {
    return err(BrokerError::config("Failed to start P&L stream: " + pnl.error().display()));
  }

  // The handle moves into the broker here; client must not be used below this line.
  auto broker = std::make_shared<IbkrBroker>(std::move(client), picked, options.timings);
  IbkrStreamStart start{
      std::move(*updates),     std::move(*pnl),         broker,
      broker->shutdown_flag(), std::move(known_orders), options.start_stream_thread};
  // No thread starts yet: the lambda holds the start data until the starter is called. It is
  // mutable because it moves that data out, which leaves it spent after one run.
  core::EventStreamStarter starter(
      [s = std::move(start)]() mutable { return ibkr_start_event_stream(std::move(s)); });
  return core::BrokerConnectResult{std::move(state), std::move(broker), std::move(starter)};
}

}  // namespace morvalen::ibkr
