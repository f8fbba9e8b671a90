// The asynchronous form: requests on the shared connection, answers awaited through wakers.

#include "platform/tws/async_client.hpp"

#include "platform/rt/detail/waker.hpp"
#include "platform/rt/spawn_blocking.hpp"
#include "platform/tws/detail/details_collector.hpp"

namespace morvalen::tws {

namespace asio = boost::asio;

namespace {
struct ConnectCall {
  std::string address;
  int client_id;
  ConnectOptions options;
  Result<Client, Error> operator()() const { return Client::connect(address, client_id, options); }
};
}  // namespace

asio::awaitable<std::optional<Message>> AsyncSubscription::next() {
  for (;;) {
    auto r = sub_.try_next();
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

asio::awaitable<Result<std::vector<ContractDetails>, Error>> AsyncClient::contract_details(
    Contract contract) {
  auto sub = wrap(client_.request_contract_details(contract));
  if (!sub) {
    co_return err(std::move(sub).error());
  }
  detail::DetailsCollector collect;
  for (;;) {
    std::optional<Message> m = co_await sub->next();
    if (!m) {
      collect.fail(client_.closed_error());
      break;
    }
    if (collect.add(std::move(*m))) {
      break;
    }
  }
  co_return collect.take();
}

}  // namespace morvalen::tws
