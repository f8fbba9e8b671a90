/*
 * Carries broker calls to TWS over one shared connection and turns the answers into broker-neutral
 * records or a BrokerError. A method that talks to TWS takes its own handle from
 * ibkr_current_client, so client_mu_ is held for the copy and not while an answer is awaited. The
 * account to act on comes from account(), which copies the id under a separate lock. disconnect()
 * raises the shutdown flag and then empties the client slot; from then on no call can get a
 * handle.
 */
#include "core/ibkr/ibkr_broker.hpp"

#include <chrono>
#include <variant>

#include "core/ibkr/account_fetch.hpp"
#include "core/ibkr/instrument_mapping.hpp"
#include "core/ibkr/open_orders.hpp"
#include "core/ibkr/order_request.hpp"
#include "core/ibkr/stderr_line.hpp"

namespace morvalen::ibkr {

using core::BrokerError;
using core::BrokerResult;

namespace {

// TWS reports a cancelled order with this error code beside the Cancelled status.
constexpr int kOrderCanceledCode = 202;

BrokerError short_locate_unsupported() {
  return BrokerError::http("Short locate not supported");
}

}  // namespace

// The flag is allocated on its own with shared ownership, so a stream thread holding a copy of the
// pointer can still read it after the broker is destroyed.
IbkrBroker::IbkrBroker(tws::Client client, std::string account, IbkrTimings timings)
    : shutdown_(std::make_shared<std::atomic<bool>>(false)),
      client_(std::move(client)),
      account_(std::move(account)),
      timings_(timings) {}

// The handle is copied under the lock and used after it is released. A disconnect in between
// empties the slot but leaves the caller's copy alone, and the connection closes when the last
// such handle goes.
BrokerResult<tws::Client> ibkr_current_client(const IbkrBroker& broker) {
  std::lock_guard lock(broker.client_mu_);
  if (!broker.client_) {
    return err(BrokerError::config("IBKR client disconnected"));
  }
  return *broker.client_;
}

// Returns a copy because switch_account may replace the string at any moment; a reference would
// outlive the lock. Readers share the lock and do not block one another.
std::string IbkrBroker::account() const {
  std::shared_lock lock(account_mu_);
  return account_;
}

// The order is built before a handle is taken, so input that ibkr_order_request rejects returns
// its error without touching the connection. No order status is read here: success means the
// client reported no error on sending, not that the order is working or filled.
BrokerResult<std::string> IbkrBroker::place_order(std::string_view symbol, std::string_view side,
                                                  std::string_view order_type, double quantity,
                                                  std::optional<double> limit_price,
                                                  std::optional<double> /*stop_price*/,
                                                  std::string_view time_in_force,
                                                  std::optional<std::string_view>,
                                                  std::optional<std::string_view>) {
  const tws::Contract contract = tws::stock_contract(std::string(symbol));
  // The account is read once at this point; a later switch_account does not move this order to
  // another account.
  auto order =
      ibkr_order_request(side, order_type, quantity, limit_price, time_in_force, account());
  if (!order) {
    return err(std::move(order).error());
  }
  auto client = ibkr_current_client(*this);
  if (!client) {
    return err(std::move(client).error());
  }
  const int id = client->next_order_id();
  if (auto sent = client->place_order(id, contract, *order); !sent) {
    return err(BrokerError::config("Failed to place order: " + sent.error().display()));
  }
  return "Order " + std::to_string(id) + " submitted";
}

// Sends the cancel, then reads its answers until one settles the outcome or
// timings_.cancel_confirm runs out.
BrokerResult<std::string> IbkrBroker::cancel_order(std::string_view /*account_id*/,
                                                   std::string_view order_chain_id) {
  auto id = ibkr_parse_order_id(order_chain_id);
  if (!id) {
    return err(BrokerError::config("Invalid order ID: " + std::string(order_chain_id)));
  }
  auto client = ibkr_current_client(*this);
  if (!client) {
    return err(std::move(client).error());
  }
  auto answers = client->cancel_order(*id);
  if (!answers) {
    return err(BrokerError::config("Failed to cancel order: " + answers.error().display()));
  }
  const std::string done = "Order " + std::to_string(*id) + " cancelled";
  // One deadline covers the whole loop. A fresh wait for each read would let a run of unrelated
  // messages prolong the call without limit.
  const auto deadline = std::chrono::steady_clock::now() + timings_.cancel_confirm;
  for (;;) {
    auto r = answers->next_until(deadline);
    // Both a passed deadline and an ended answer leave the loop and lead to the not-confirmed
    // error.
    if (r.state != tws::ReadState::Item) {
      break;
    }
    if (const auto* st = std::get_if<tws::OrderStatus>(&*r.item)) {
      // Other statuses are skipped and reading goes on: for order 17, "PendingCancel" changes
      // nothing, while a following "Cancelled" returns "Order 17 cancelled".
      if (st->order_id == *id && (st->status == "Cancelled" || st->status == "ApiCancelled")) {
        return done;
      }
    } else if (const auto* e = std::get_if<tws::TwsError>(&*r.item)) {
      // An error about another request is ignored. For this id, code 202 counts as success and any
      // other code ends the wait at once with its text.
      if (e->request_id == *id) {
        if (e->code == kOrderCanceledCode) {
          return done;
        }
        return err(BrokerError::config(e->display()));
      }
    }
  }
  // The outcome is unknown here. TWS may still cancel the order after this return, so the error
  // does not prove that the order is still working.
  return err(BrokerError::config("Cancel sent, not confirmed for order " + std::to_string(*id)));
}

BrokerResult<std::string> IbkrBroker::close_position(std::string_view, std::string_view symbol) {
  return err(
      BrokerError::config("Use close_symbol_position for " + std::string(symbol) + " instead"));
}

BrokerResult<std::vector<core::DxTradeSuggest>> IbkrBroker::search_symbol(std::string_view query) {
  auto client = ibkr_current_client(*this);
  if (!client) {
    return err(std::move(client).error());
  }
  auto found = client->matching_symbols(std::string(query));
  // A failed request is an error, but an empty match list is a valid answer and comes back as an
  // empty vector.
  if (!found) {
    return err(BrokerError::config("Symbol search failed: " + found.error().display()));
  }
  std::vector<core::DxTradeSuggest> out;
  out.reserve(found->size());
  for (const auto& d : *found) {
    out.push_back(ibkr_symbol_match(d));
  }
  return out;
}

BrokerResult<core::Instrument> IbkrBroker::get_instrument_info(std::string_view symbol) {
  auto client = ibkr_current_client(*this);
  if (!client) {
    return err(std::move(client).error());
  }
  auto details = client->contract_details(tws::stock_contract(std::string(symbol)));
  if (!details) {
    return err(BrokerError::config("Contract details failed: " + details.error().display()));
  }
  // Must come before front(), which is undefined on an empty vector. When several contracts match
  // the symbol, the first one is used.
  if (details->empty()) {
    return err(BrokerError::config("No contract found for " + std::string(symbol)));
  }
  return ibkr_instrument_from_details(details->front());
}

// Takes the lock exclusively, since account() may be copying the string in another thread. Nothing
// is sent to TWS; calls that read the account afterwards get the new id.
BrokerResult<void> IbkrBroker::switch_account(std::string_view account_id) {
  std::unique_lock lock(account_mu_);
  account_ = std::string(account_id);
  return {};
}

BrokerResult<void> IbkrBroker::subscribe_quotes(const std::vector<std::string>&) {
  return {};
}

BrokerResult<void> IbkrBroker::subscribe_depth(const std::vector<std::string>&,
                                               const std::vector<std::string>&) {
  return {};
}

BrokerResult<void> IbkrBroker::subscribe_time_and_sales(const std::vector<std::string>&,
                                                        const std::vector<std::string>&) {
  return {};
}

BrokerResult<std::vector<core::Position>> IbkrBroker::get_positions() {
  auto client = ibkr_current_client(*this);
  if (!client) {
    return err(std::move(client).error());
  }
  auto positions = ibkr_fetch_positions(*client, account(), timings_.fetch_answer);
  if (!positions) {
    return err(BrokerError::config("Failed to fetch positions: " + positions.error()));
  }
  // The move is needed because *positions is an lvalue inside a local result; returning it plainly
  // would copy the vector.
  return std::move(*positions);
}

BrokerResult<std::vector<core::Order>> IbkrBroker::get_orders() {
  auto client = ibkr_current_client(*this);
  if (!client) {
    return err(std::move(client).error());
  }
  // The temporary from account() lives until this statement ends, so the string_view taken by the
  // fetch stays valid for the whole call.
  auto orders = ibkr_fetch_open_orders(*client, account(), timings_.fetch_answer);
  if (!orders) {
    return err(BrokerError::config("Failed to fetch open orders: " + orders.error()));
  }
  return std::move(*orders);
}

std::string IbkrBroker::broker_name() const {
  return "ibkr";
}

BrokerResult<void> IbkrBroker::request_order_history(std::int64_t, std::int64_t) {
  return {};
}

BrokerResult<void> IbkrBroker::request_short_locate(std::string_view, std::int64_t,
                                                    std::string_view) {
  return err(short_locate_unsupported());
}

BrokerResult<void> IbkrBroker::accept_short_locate(std::string_view) {
  return err(short_locate_unsupported());
}

BrokerResult<void> IbkrBroker::decline_short_locate(std::string_view) {
  return err(short_locate_unsupported());
}

// The flag goes up before the client is dropped, so a stream thread woken by the closing
// connection already finds it true. A repeated call sets the flag again, finds the slot empty and
// just logs.
void IbkrBroker::disconnect() {
  ibkr_line("[ibkr] disconnect: setting shutdown flag");
  shutdown_->store(true);
  std::optional<tws::Client> taken;
  {
    std::lock_guard lock(client_mu_);
    // Swapping leaves client_ empty. Moving from it would leave the optional engaged, and
    // ibkr_current_client would go on handing out a spent handle.
    taken.swap(client_);
  }
  // Dropped outside the lock: the last handle closes the connection, which waits for its
  // reader thread.
  if (taken) {
    taken.reset();
    ibkr_line("[ibkr] disconnect: client dropped, subscriptions will unblock");
  } else {
    ibkr_line("[ibkr] disconnect: client already gone");
  }
}

}  // namespace morvalen::ibkr
