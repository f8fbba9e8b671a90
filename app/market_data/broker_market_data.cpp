#include "app/market_data/broker_market_data.hpp"

#include <utility>
#include <vector>

#include "platform/rt/spawn_blocking.hpp"

namespace morvalen::app::market_data {
namespace {

// One broker call whose answer, or throw, does not matter to the caller.
template <class F>
void ignoring_failure(F&& call) {
  try {
    (void)call();
  } catch (...) {
  }
}

}  // namespace

void subscribe_broker_market_data(const std::string& symbol, core::Broker& broker) {
  const std::vector<std::string> add{symbol};
  const std::vector<std::string> none;
  ignoring_failure([&] { return broker.subscribe_depth(add, none); });
  ignoring_failure([&] { return broker.subscribe_time_and_sales(add, none); });
  ignoring_failure([&] { return broker.subscribe_quotes(add); });
}

void unsubscribe_broker_market_data(const std::string& symbol, core::Broker& broker) {
  const std::vector<std::string> remove{symbol};
  const std::vector<std::string> none;
  ignoring_failure([&] { return broker.subscribe_depth(none, remove); });
  ignoring_failure([&] { return broker.subscribe_time_and_sales(none, remove); });
}

void subscribe_broker_quotes(const std::string& symbol, core::Broker& broker) {
  const std::vector<std::string> list{symbol};
  ignoring_failure([&] { return broker.subscribe_quotes(list); });
}

boost::asio::awaitable<core::BrokerHandle> connected_broker(BackendState& state) {
  bool connected = false;
  {
    auto g = co_await state.broker_connected.lock();
    connected = *g;
  }
  if (!connected)
    co_return nullptr;
  auto g = co_await state.broker.lock();
  co_return *g;
}

boost::asio::awaitable<void> run_broker_job(BrokerJob job, std::string symbol,
                                            core::BrokerHandle broker) {
  if (!broker)
    co_return;
  auto call = [job, symbol = std::move(symbol), broker = std::move(broker)] {
    job(symbol, *broker);
  };
  (void)co_await rt::spawn_blocking(std::move(call));
}

}  // namespace morvalen::app::market_data
