#pragma once
// Reading a market-data shutdown signal after it changed: a gone sender counts as a stop.

#include <boost/asio/awaitable.hpp>

#include "app/backend/backend_state.hpp"

namespace morvalen::app::market_data {

// Takes the change; true when the task must stop.
inline boost::asio::awaitable<bool> stop_requested(ShutdownReceiver& shutdown) {
  const bool changed = co_await shutdown.changed();
  co_return !changed || shutdown.borrow();
}

}  // namespace morvalen::app::market_data
