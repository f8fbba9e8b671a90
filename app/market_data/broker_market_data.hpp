#pragma once
// The broker's own market-data subscriptions of one symbol, run as blocking-pool jobs. Each
// broker call's outcome is dropped, and a failing call does not stop the next.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "app/backend/backend_state.hpp"
#include "core/broker/broker.hpp"

namespace morvalen::app::market_data {

// Depth and time-and-sales with the symbol to add, then the symbol's quotes.
void subscribe_broker_market_data(const std::string& symbol, core::Broker& broker);
// Depth and time-and-sales with the symbol to remove; quotes stay.
void unsubscribe_broker_market_data(const std::string& symbol, core::Broker& broker);
// The symbol's quotes alone.
void subscribe_broker_quotes(const std::string& symbol, core::Broker& broker);

// A copy of the broker handle when a broker is connected; null otherwise. Takes the two locks
// one after the other.
boost::asio::awaitable<core::BrokerHandle> connected_broker(BackendState& state);

// Runs job(symbol, broker) on the blocking pool and waits for its end; a failure or a throw of
// the job is ignored.
using BrokerJob = void (*)(const std::string&, core::Broker&);
boost::asio::awaitable<void> run_broker_job(BrokerJob job, std::string symbol,
                                            core::BrokerHandle broker);

}  // namespace morvalen::app::market_data
