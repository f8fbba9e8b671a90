// The asynchronous form: requests on the shared connection, answers awaited through wakers.

#include "platform/tws/async_client.hpp"

#include "platform/rt/detail/waker.hpp"
#include "platform/rt/spawn_blocking.hpp"

namespace morvalen::tws {

namespace asio = boost::asio;

namespace {
// Owns copies of the arguments, so the blocking thread can go on using them even if the waiting
// task has been abandoned.
struct ConnectCall {
  std::string address;
  int client_id;
  ConnectOptions options;
  Result<Client, Error> operator()() const { return Client::connect(address, client_id, options); }
};
}  // namespace

// An answer set aside by poll_ready is older than anything still in the stream, so it goes out
// first to keep the order.
TryRead AsyncSubscription::try_next() {
  if (peeked_) {
    TryRead r = std::move(*peeked_);
    peeked_.reset();
    return r;
  }
  return sub_.try_next();
}

// Has to take an answer to learn whether one is there, and keeps it in peeked_ for the next read.
// The end of the answers counts as ready too: it is stored the same way, and next() then returns
// nothing without waiting.
bool AsyncSubscription::poll_ready() {
  if (!peeked_) {
    TryRead r = sub_.try_next();
    if (r.state == ReadState::Empty) {
      return false;
    }
    peeked_ = std::move(r);
  }
  return true;
}

void AsyncSubscription::arm(const std::shared_ptr<rt::detail::Waker>& w) {
  // The stream may already be empty once its answer sits in peeked_, so waiting for the stream to
  // fire could wait for good.
  if (peeked_) {
    w->notify();
    return;
  }
  sub_.set_waker([w] { w->notify(); });
}

void AsyncSubscription::disarm(const std::shared_ptr<rt::detail::Waker>&) {
  sub_.set_waker(nullptr);
}

asio::awaitable<std::optional<Message>> AsyncSubscription::next() {
  // A wake only means that something may be there, so each round reads again and registers a new
  // waker if the stream is still empty.
  for (;;) {
    auto r = try_next();
    if (r.state == ReadState::Item) {
      co_return std::move(r.item);
    }
    if (r.state == ReadState::Ended) {
      co_return std::nullopt;
    }
    // Register, then wait: the stream fires at once when something arrived in between.
    auto w = std::make_shared<rt::detail::Waker>();
    sub_.set_waker([w] { w->notify(); });
    co_await w->wait();
  }
}

// Two results are nested here: the outer one tells whether the blocking pool ran the call, the
// inner one whether TWS accepted the connection. Only the outer failure is rewrapped as a Connect
// error; the inner one keeps its own kind.
asio::awaitable<Result<AsyncClient, Error>> AsyncClient::connect(std::string address, int client_id,
                                                                 ConnectOptions options) {
  rt::Runtime* runtime = rt::Runtime::current();
  if (!runtime) {
    co_return err(Error{Error::Kind::Connect, "TWS connect called outside of the runtime"});
  }
  // A named call object, not a lambda temporary in the co_await expression: g++ 12 destroys
  // such temporaries twice.
  ConnectCall call{address, client_id, options};
  auto r = co_await rt::spawn_blocking(*runtime, call);
  if (!r) {
    co_return err(Error{Error::Kind::Connect, r.error()});
  }
  auto connected = std::move(*r);
  if (!connected) {
    co_return err(std::move(connected).error());
  }
  co_return AsyncClient(std::move(*connected));
}

namespace {
Result<AsyncSubscription, Error> wrap(Result<Subscription, Error> r) {
  if (!r) {
    return err(std::move(r).error());
  }
  return AsyncSubscription(std::move(*r));
}
}  // namespace

// The request goes out when the awaitable is awaited, not when it is created. The arguments are
// therefore taken by value, as references could be dead by then. The same holds for the other
// requests below.
asio::awaitable<Result<AsyncSubscription, Error>> AsyncClient::market_depth(Contract contract,
                                                                            int rows,
                                                                            bool smart_depth) {
  co_return wrap(client_.market_depth(contract, rows, smart_depth));
}

asio::awaitable<Result<AsyncSubscription, Error>> AsyncClient::tick_by_tick(Contract contract,
                                                                            std::string tick_type,
                                                                            int number_of_ticks,
                                                                            bool ignore_size) {
  co_return wrap(client_.tick_by_tick(contract, tick_type, number_of_ticks, ignore_size));
}

asio::awaitable<Result<AsyncSubscription, Error>> AsyncClient::market_data(
    Contract contract, std::string generic_ticks, bool snapshot, bool regulatory_snapshot) {
  co_return wrap(client_.market_data(contract, generic_ticks, snapshot, regulatory_snapshot));
}

// Example: two details and then the end marker give false, false, true, and take() returns both. A
// closed connection or a TWS error also completes the request, but sets failure_.
bool ContractDetailsGather::feed(std::optional<Message> answer) {
  if (!answer) {
    failure_ = Error{Error::Kind::Closed, "TWS connection closed"};
    return true;
  }
  if (auto* d = std::get_if<ContractDetailsItem>(&*answer)) {
    found_.push_back(std::move(d->details));
    return false;
  }
  if (std::holds_alternative<ContractDetailsEnd>(*answer)) {
    return true;
  }
  if (auto* e = std::get_if<TwsError>(&*answer)) {
    failure_ = Error{Error::Kind::Tws, e->display(), e->code};
    return true;
  }
  // Other messages neither add to the result nor finish the request.
  return false;
}

// Details gathered before a failure are not returned. Both branches move the contents out, so call
// it once.
Result<std::vector<ContractDetails>, Error> ContractDetailsGather::take() {
  if (failure_) {
    return err(std::move(*failure_));
  }
  return std::move(found_);
}

asio::awaitable<Result<AsyncSubscription, Error>> AsyncClient::request_contract_details(
    Contract contract) {
  co_return wrap(client_.request_contract_details(contract));
}

asio::awaitable<Result<std::vector<ContractDetails>, Error>> AsyncClient::contract_details(
    Contract contract) {
  auto sub = wrap(client_.request_contract_details(contract));
  if (!sub) {
    co_return err(std::move(sub).error());
  }
  ContractDetailsGather gather;
  // feed() returns true when the answers end, so next() is not called again after that.
  for (bool done = false; !done;) {
    std::optional<Message> m = co_await sub->next();
    done = gather.feed(std::move(m));
  }
  co_return gather.take();
}

}  // namespace morvalen::tws
