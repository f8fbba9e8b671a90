// Routing of TWS answers to the streams of open requests, and the registry of those requests.

#include <algorithm>
#include <array>
#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/tws/detail/core.hpp"
#include "platform/tws/detail/protocol.hpp"

namespace morvalen::tws::detail {

namespace {

// Where an answer goes.
enum class Rule {
  ByRequest,     // the request its request id names
  Error,         // the request it names, else the order it names
  Notice,        // the request it names, else every order-update stream
  Accounts,      // every managed-accounts waiter, which it completes
  NextId,        // the order id counter
  Positions,     // the positions request
  OrderItem,     // the open-orders request and the order streams
  OpenOrderEnd,  // completes the open-orders request
  OrderKinds,    // the order streams
  Undecodable,   // by request id, else by the message id it came as
  Drop,
};

// Routing is fixed per answer type at compile time. A type without a specialization below goes by
// request id, so a new alternative of Message that carries no such id fails the static_assert in
// rules_of until it gets a rule of its own.
template <class T>
constexpr Rule kRule = Rule::ByRequest;
template <>
constexpr Rule kRule<TwsError> = Rule::Error;
template <>
constexpr Rule kRule<Notice> = Rule::Notice;
template <>
constexpr Rule kRule<ManagedAccounts> = Rule::Accounts;
template <>
constexpr Rule kRule<NextValidId> = Rule::NextId;
template <>
constexpr Rule kRule<PositionRow> = Rule::Positions;
template <>
constexpr Rule kRule<PositionEnd> = Rule::Positions;
template <>
constexpr Rule kRule<OpenOrder> = Rule::OrderItem;
template <>
constexpr Rule kRule<OrderStatus> = Rule::OrderItem;
template <>
constexpr Rule kRule<OpenOrderEnd> = Rule::OpenOrderEnd;
template <>
constexpr Rule kRule<ExecutionDetails> = Rule::OrderKinds;
template <>
constexpr Rule kRule<CommissionReport> = Rule::OrderKinds;
template <>
constexpr Rule kRule<Undecodable> = Rule::Undecodable;
template <>
constexpr Rule kRule<Unhandled> = Rule::Drop;

// An optional id does not satisfy this, because std::optional<int> does not convert to int.
// Undecodable therefore counts as having no id here, and route_locked reads its id separately.
template <class T>
concept HasRequestId = requires(const T& v) {
  { v.request_id } -> std::convertible_to<int>;
};

template <std::size_t... I>
constexpr std::array<Rule, sizeof...(I)> rules_of(std::index_sequence<I...>) {
  static_assert(((kRule<std::variant_alternative_t<I, Message>> != Rule::ByRequest ||
                  HasRequestId<std::variant_alternative_t<I, Message>>)&&...),
                "an answer routed by request id needs one");
  return {kRule<std::variant_alternative_t<I, Message>>...};
}

constexpr auto kRules = rules_of(std::make_index_sequence<std::variant_size_v<Message>>{});

// Messages TWS sent that could not be read still reach the streams that expect their kind.
Rule undecodable_rule(int message_id) {
  switch (message_id) {
    case in::kOpenOrder:
    case in::kOrderStatus:
      return Rule::OrderItem;
    case in::kExecutionData:
    case in::kCommissionReport:
      return Rule::OrderKinds;
    case in::kPositionData:
      return Rule::Positions;
    default:
      return Rule::Drop;
  }
}

int request_id_of(const Message& m) {
  return std::visit(
      [](const auto& v) -> int {
        if constexpr (HasRequestId<std::decay_t<decltype(v)>>) {
          return v.request_id;
        } else {
          return -1;
        }
      },
      m);
}

// An error carries its order id in request_id instead, and route_locked passes that on itself. An
// order message that could not be read yields nothing here, so it reaches no waiter on a single
// order.
std::optional<int> order_id_of(const Message& m) {
  if (const auto* o = std::get_if<OpenOrder>(&m)) {
    return o->order_id;
  }
  if (const auto* s = std::get_if<OrderStatus>(&m)) {
    return s->order_id;
  }
  return std::nullopt;
}

// These statuses end a wait on an order. Any other status still reaches the waiter but leaves it
// waiting.
bool is_final_status(const std::string& s) {
  return s == "Cancelled" || s == "ApiCancelled" || s == "Filled" || s == "Inactive";
}

void to(Deliveries& out, const std::shared_ptr<Stream>& s, const Message& m) {
  out.push_back({s, m});
}

}  // namespace

// Must run without mu_ held: push and close may run a stream's waker, and a waker that calls back
// into Core would block on that mutex. An entry without a message is the close queued by
// finish_locked or end_all, and it comes after the answers queued before it.
void deliver(Deliveries& out) {
  for (auto& d : out) {
    if (d.message) {
      d.stream->push(std::move(*d.message));
    } else {
      d.stream->close();
    }
  }
  out.clear();
}

void Core::route(Message&& m) {
  Deliveries out;
  {
    std::lock_guard lock(mu_);
    route_locked(std::move(m), out);
  }
  deliver(out);
}

// Sends one answer to every order-update stream, then to the waiters on order_id if one is given.
// With two waits open on order 7, a "Filled" for 7 goes to both and closes both, while a status
// for order 8 touches neither.
void Core::route_order_kinds(const Message& m, std::optional<int> order_id, Deliveries& out) {
  for (auto& r : order_updates_) {
    to(out, r->stream, m);
  }
  if (!order_id) {
    return;
  }
  const auto* st = std::get_if<OrderStatus>(&m);
  const bool final = std::holds_alternative<TwsError>(m) || (st && is_final_status(st->status));
  // finish_locked erases from order_waiters_, which would invalidate the iterator of the loop
  // below, so the ended routes are set aside and finished after it.
  std::vector<std::shared_ptr<Route>> done;
  auto range = order_waiters_.equal_range(*order_id);
  for (auto it = range.first; it != range.second; ++it) {
    to(out, it->second->stream, m);
    if (final) {
      done.push_back(it->second);
    }
  }
  for (auto& r : done) {
    finish_locked(r, out);
  }
}

void Core::route_locked(Message&& m, Deliveries& out) {
  Rule rule = kRules[m.index()];
  // An id that was read before the fault wins over the message kind, so the request concerned
  // learns of the failure itself.
  if (const auto* u = std::get_if<Undecodable>(&m)) {
    rule = u->request_id ? Rule::ByRequest : undecodable_rule(u->message_id);
  }
  switch (rule) {
    case Rule::Error: {
      // Requests are looked up first, and an id that matches none is taken as an order id. An
      // error with id -1 that matches no request reaches no stream from here.
      const int id = std::get<TwsError>(m).request_id;
      if (auto it = requests_.find(id); it != requests_.end()) {
        // This is a copy of the pointer, not a reference into the map: finish_locked erases the
        // map entry and still uses the route afterwards.
        auto r = it->second;
        to(out, r->stream, m);
        if (r->end_on_error) {
          finish_locked(r, out);
        }
      } else if (id >= 0) {
        route_order_kinds(m, id, out);
      }
      return;
    }
    case Rule::Notice: {
      const int id = std::get<Notice>(m).request_id;
      if (auto it = requests_.find(id); it != requests_.end()) {
        to(out, it->second->stream, m);
      } else if (id >= 0) {
        // Without an order id the notice goes to the order-update streams only, so a wait on that
        // order neither sees it nor ends by it.
        route_order_kinds(m, std::nullopt, out);
      }
      return;
    }
    case Rule::Accounts: {
      // finish_locked removes each route from accounts_waiters_, so the loop runs over a copy.
      auto waiters = accounts_waiters_;
      for (auto& r : waiters) {
        to(out, r->stream, m);
        finish_locked(r, out);
      }
      return;
    }
    case Rule::NextId:
      // The counter only moves up here: at 50, an answer of 45 leaves it at 50.
      next_order_id_ = std::max(next_order_id_, std::get<NextValidId>(m).order_id);
      return;
    case Rule::Positions:
      // PositionEnd is passed on like a row and does not finish the route, so the slot stays taken
      // until the route is released or the connection ends.
      if (positions_) {
        to(out, positions_->stream, m);
      }
      return;
    case Rule::OrderItem:
      if (open_orders_) {
        to(out, open_orders_->stream, m);
      }
      route_order_kinds(m, order_id_of(m), out);
      return;
    case Rule::OpenOrderEnd:
      if (auto r = open_orders_) {
        to(out, r->stream, m);
        finish_locked(r, out);
      }
      return;
    case Rule::OrderKinds:
      route_order_kinds(m, std::nullopt, out);
      return;
    case Rule::ByRequest: {
      const int id = std::holds_alternative<Undecodable>(m) ? *std::get<Undecodable>(m).request_id
                                                            : request_id_of(m);
      auto it = requests_.find(id);
      if (it == requests_.end()) {
        return;  // an answer to a request that was already released
      }
      auto r = it->second;
      // Asked before the message is moved into the queue, since ends reads it. The last answer is
      // still delivered, and the close follows it.
      const bool last = r->ends && r->ends(m);
      out.push_back({r->stream, std::move(m)});
      if (last) {
        finish_locked(r, out);
      }
      return;
    }
    case Rule::Undecodable:
    case Rule::Drop:
      return;
  }
}

// Setting finished keeps a later release() from sending a cancel for a request that is already
// over. The caller must pass its own copy of the pointer, because detach_locked clears the stored
// one before the stream is used below.
void Core::finish_locked(const std::shared_ptr<Route>& r, Deliveries& out) {
  r->finished = true;
  detach_locked(r);
  out.push_back({r->stream, std::nullopt});
}

void Core::detach_locked(const std::shared_ptr<Route>& r) {
  switch (r->kind) {
    case Route::Kind::Request: {
      auto it = requests_.find(r->id);
      // The route is compared as well as the id, because add() lets a newer request replace one
      // under the same id, and the newer one must stay.
      if (it != requests_.end() && it->second == r) {
        requests_.erase(it);
      }
      break;
    }
    case Route::Kind::Positions:
      if (positions_ == r) {
        positions_.reset();
        // Wakes the add() calls that wait for this slot to come free.
        slot_cv_.notify_all();
      }
      break;
    case Route::Kind::OpenOrders:
      if (open_orders_ == r) {
        open_orders_.reset();
        slot_cv_.notify_all();
      }
      break;
    case Route::Kind::OrderUpdates:
      std::erase(order_updates_, r);
      break;
    case Route::Kind::OrderWaiter:
      // Several waiters may share one order id, so the match is by route and the others stay
      // registered.
      for (auto it = order_waiters_.begin(); it != order_waiters_.end();) {
        it = it->second == r ? order_waiters_.erase(it) : std::next(it);
      }
      break;
    case Route::Kind::Accounts:
      std::erase(accounts_waiters_, r);
      break;
  }
}

void Core::end_all() {
  Deliveries out;
  {
    std::lock_guard lock(mu_);
    // Set under the lock before slot_cv_ is notified, so an add() that waits for a slot wakes to
    // the closed error instead of taking the slot just emptied.
    alive_ = false;
    std::vector<std::shared_ptr<Route>> all;
    for (auto& [id, r] : requests_) {
      all.push_back(r);
    }
    for (auto* slot : {&positions_, &open_orders_}) {
      if (*slot) {
        all.push_back(*slot);
      }
    }
    all.insert(all.end(), order_updates_.begin(), order_updates_.end());
    for (auto& [id, r] : order_waiters_) {
      all.push_back(r);
    }
    all.insert(all.end(), accounts_waiters_.begin(), accounts_waiters_.end());
    requests_.clear();
    positions_.reset();
    open_orders_.reset();
    order_updates_.clear();
    order_waiters_.clear();
    accounts_waiters_.clear();
    for (auto& r : all) {
      r->finished = true;
      out.push_back({r->stream, std::nullopt});
    }
  }
  slot_cv_.notify_all();
  deliver(out);
}

Result<void, Error> Core::add(const std::shared_ptr<Route>& route) {
  std::unique_lock lock(mu_);
  // A slot holds one route at a time, so a second request of the same kind blocks here until the
  // first is detached or the connection ends. The wait gives up mu_, which lets routing and
  // release() free the slot meanwhile.
  auto exclusive = [&](std::shared_ptr<Route>& slot) -> Result<void, Error> {
    slot_cv_.wait(lock, [&] { return !alive_ || !slot; });
    if (!alive_) {
      return err(closed_error_locked());
    }
    slot = route;
    return {};
  };
  if (!alive_) {
    return err(closed_error_locked());
  }
  switch (route->kind) {
    case Route::Kind::Request:
      requests_[route->id] = route;
      break;
    case Route::Kind::Positions:
      return exclusive(positions_);
    case Route::Kind::OpenOrders:
      return exclusive(open_orders_);
    case Route::Kind::OrderUpdates:
      order_updates_.push_back(route);
      break;
    case Route::Kind::OrderWaiter:
      order_waiters_.emplace(route->id, route);
      break;
    case Route::Kind::Accounts:
      accounts_waiters_.push_back(route);
      break;
  }
  return {};
}

void Core::release(const std::shared_ptr<Route>& route) {
  bool send_cancel = false;
  {
    std::lock_guard lock(mu_);
    if (route->released) {
      return;
    }
    route->released = true;
    // Worked out before finished is set below. A cancel goes out only on a live connection, for a
    // request that has not ended and has a cancel message to send.
    send_cancel = alive_ && !route->finished && !route->cancel.empty();
    route->finished = true;
    detach_locked(route);
  }
  route->stream->close();
  if (send_cancel) {
    (void)post(route->cancel);  // a failed write ends the connection, which ends the request
  }
}

}  // namespace morvalen::tws::detail
