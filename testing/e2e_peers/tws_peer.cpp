/*
 * Plays a small TWS server out of one State: a map of orders, a book that is handed the open-order
 * list, and the server itself, all set up in the constructor. The place and cancel handlers change
 * the map under the mutex, publish a fresh list to the book and return the messages for the
 * client. A burst takes the same mutex but pushes straight to the stream, leaving map and book
 * alone. The handlers hold a raw pointer to the State, so the server has to go before the State
 * does.
 */
#include "testing/e2e_peers/tws_peer.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "testing/fake_tws/fake_account.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace morvalen::testing {
namespace {

constexpr const char* kPaper = "DU111111";
constexpr int kFeedClientId = 1100;
constexpr int kFeedClientIds = 10;
constexpr const char* kLive = "U222222";

// The account is fixed to the paper one, so an order placed by a client lands there whatever its
// request says. No limit means an order without a limit price.
FakeOpenOrder working_order(int id, const std::string& symbol, const std::string& action,
                            const std::string& quantity, const std::string& type,
                            std::optional<std::string> limit, const std::string& status) {
  FakeOpenOrder o;
  o.order_id = id;
  o.symbol = symbol;
  o.action = action;
  o.quantity = quantity;
  o.order_type = type;
  o.limit_price = std::move(limit);
  o.account = kPaper;
  o.status = status;
  return o;
}

}  // namespace

struct TwsPeer::State {
  std::mutex mu;
  // Keyed by order id, guarded by mu. Cancelled orders stay in, so a second cancel can be told
  // from a first and a later burst does not reuse their ids.
  std::map<int, FakeOpenOrder> orders;
  FakeTwsAccount book;
  std::unique_ptr<FakeTws> tws;
  int next_burst_id = 1000;

  // The book's open orders as TWS lists them: each order, then its status.
  void publish_locked() {
    // Rebuilt whole on each call; a cancelled order leaves the list just by being skipped. Once
    // the handlers are registered, the caller holds mu across both the change and this call, so
    // the list matches the map.
    std::vector<Fields> messages;
    for (const auto& [id, o] : orders) {
      if (o.status == "Cancelled")
        continue;
      messages.push_back(open_order_message(o));
      messages.push_back(order_status_message(FakeOrderStatus{id, o.status, "0", o.quantity, "0"}));
    }
    book.set_open_orders(std::move(messages));
  }
};

TwsPeer::TwsPeer() : state_(std::make_unique<State>()) {
  auto& s = *state_;
  FakeTwsOptions options;
  options.accounts = {kPaper, kLive};
  // Three id ranges are kept apart at the start: the seeded order is 7, clients begin at 100,
  // bursts at 1000.
  options.next_valid_id = 100;
  s.tws = std::make_unique<FakeTws>(options);
  s.book.install(*s.tws);
  s.book.set_positions({FakePosition{kPaper, 265598, "AAPL", "100", "150"},
                        FakePosition{kLive, 272093, "MSFT", "10", "300"}});
  s.book.set_summary({{kPaper, "AccountType", "INDIVIDUAL"},
                      {kPaper, "NetLiquidation", "50000"},
                      {kPaper, "BuyingPower", "200000"},
                      {kPaper, "UnrealizedPnL", "125.5", "BASE"}});
  s.orders.emplace(7, working_order(7, "AAPL", "SELL", "50", "LMT", "155", "Submitted"));
  // Called without the lock because the handlers that share the map are registered only further
  // down.
  s.publish_locked();

  State* st = state_.get();
  // Place: TWS answers with the open order and its status.
  s.tws->on(3, [st](const Fields& req) -> std::vector<Fields> {
    std::lock_guard lock(st->mu);
    // id, con id, symbol, STK, ..., action (16), quantity, type, limit (19)
    if (req.size() < 20)
      return {};
    const int id = std::stoi(req[1]);
    const std::string type = req[18];
    FakeOpenOrder o = working_order(
        id, req[3], req[16], req[17], type,
        req[19].empty() ? std::optional<std::string>() : std::optional<std::string>(req[19]),
        "Submitted");
    // Assignment, not emplace: placing a known id again replaces the stored order, so a changed
    // price or quantity shows up in the book.
    st->orders[id] = o;
    st->publish_locked();
    return {open_order_message(o),
            order_status_message(FakeOrderStatus{id, "Submitted", "0", o.quantity, "0"})};
  });
  // Market depth: the book around 50.00, bid sizes 100..500 and ask sizes 200..1000 outward.
  s.tws->on(10, [](const Fields& req) -> std::vector<Fields> {
    if (req.size() < 3)
      return {};
    std::vector<Fields> rows;
    for (int i = 0; i < 5; ++i) {
      const std::string pos = std::to_string(i);
      char bid[16], ask[16];
      // Level 0 is 49.99 for 100 against 50.01 for 200; level 4 is 49.95 for 500 against 50.05 for
      // 1000.
      std::snprintf(bid, sizeof bid, "%.2f", 50.0 - 0.01 * (i + 1));
      std::snprintf(ask, sizeof ask, "%.2f", 50.0 + 0.01 * (i + 1));
      rows.push_back(
          {"13", "1", req[2], pos, "NSDQ", "0", "1", bid, std::to_string(100 * (i + 1)), "1"});
      rows.push_back(
          {"13", "1", req[2], pos, "NSDQ", "0", "0", ask, std::to_string(200 * (i + 1)), "1"});
    }
    return rows;
  });
  // Cancel: confirmed when the order is working, else TWS's not-found error.
  s.tws->on(4, [st](const Fields& req) -> std::vector<Fields> {
    std::lock_guard lock(st->mu);
    if (req.size() < 3)
      return {};
    const int id = std::stoi(req[2]);
    auto it = st->orders.find(id);
    // An unknown id and a repeated cancel get the same error. Burst orders are not entered in the
    // map, so cancelling one ends here too.
    if (it == st->orders.end() || it->second.status == "Cancelled") {
      return {tws_error_message(id, 10147,
                                "OrderId " + req[2] + " that needs to be cancelled is not found.")};
    }
    it->second.status = "Cancelled";
    st->publish_locked();
    return {order_status_message(FakeOrderStatus{id, "Cancelled", "0", it->second.quantity, "0"})};
  });
}

TwsPeer::~TwsPeer() {
  // Takes the server down while the mutex and the map its handlers use still exist.
  state_->tws.reset();
}

std::uint16_t TwsPeer::port() const {
  return state_->tws->port();
}

int TwsPeer::burst(int orders, int changes) {
  std::lock_guard lock(state_->mu);
  auto& s = *state_;
  // Starts after earlier bursts and after the highest id in the map. With next_burst_id at 1000
  // and a client order 1004, a burst of 3 takes 1005 to 1007 and leaves 1008 for the next.
  const int first = std::max(s.next_burst_id, s.orders.empty() ? 0 : s.orders.rbegin()->first + 1);
  s.next_burst_id = first + orders;
  std::vector<Fields> messages;
  for (int id = first; id < first + orders; ++id) {
    messages.push_back(
        open_order_message(working_order(id, "AAPL", "BUY", "100", "LMT", "150", "PreSubmitted")));
  }
  for (int m = 1; m <= changes; ++m) {
    // A running total, not a sum of rounded shares, so the last round reaches exactly 100: three
    // changes give 33, 66 and 100 filled, with 67, 34 and 0 remaining.
    const int filled = 100 * m / changes;
    for (int id = first; id < first + orders; ++id) {
      messages.push_back(order_status_message(
          FakeOrderStatus{id, m == changes ? "Filled" : "Submitted", std::to_string(filled),
                          std::to_string(100 - filled), "150"}));
    }
  }
  // Left out of the book: a refresh that runs while the updates are on their way would list
  // the orders in their last state before the stream has brought the earlier ones.
  for (const auto& m : messages)
    s.tws->push(m);
  return first;
}

std::string TwsPeer::orders_json() const {
  nlohmann::json out = nlohmann::json::array();
  // Taken from the server's request log, not from the map, so a cancel that was answered with an
  // error is listed as well.
  for (const auto& r : state_->tws->requests()) {
    const int id = r.message_id();
    if (id == 3 || id == 4)
      out.push_back(r.fields);
  }
  return out.dump();
}

void TwsPeer::hold() {
  state_->tws->hold_handshakes();
}

std::size_t TwsPeer::held() const {
  return state_->tws->held_handshakes();
}

void TwsPeer::release(int refuse) {
  state_->tws->release_held(refuse);
}

void TwsPeer::refuse_feed() {
  for (int id = kFeedClientId; id < kFeedClientId + kFeedClientIds; ++id)
    state_->tws->refuse_client_id(id);
}

}  // namespace morvalen::testing
