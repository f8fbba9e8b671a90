#pragma once
// The one way these commands reach the broker: copy the handle under its lock, run the
// operation on the blocking pool, and fold the outcome into the page's text.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/backend/backend_state.hpp"
#include "core/broker/broker.hpp"
#include "platform/rt/result.hpp"
#include "platform/rt/spawn_blocking.hpp"

namespace morvalen::app::trading_cmds {

inline constexpr const char* kNotConnected = "Not connected";

// A copy of the connected broker's handle; null when none is connected.
inline boost::asio::awaitable<core::BrokerHandle> broker_handle(BackendState& state) {
  auto guard = co_await state.broker.lock();
  core::BrokerHandle copy = *guard;
  co_return copy;
}

// What a blocking broker step ended with: the join failure text, or the operation's result.
template <class T>
using BrokerOutcome = Result<core::BrokerResult<T>>;

// Runs `op(broker)` on the blocking pool; `op` owns what it uses.
template <class F>
auto run_blocking(core::BrokerHandle broker, F op)
    -> boost::asio::awaitable<Result<std::invoke_result_t<F&, core::Broker&>>> {
  auto call = [broker = std::move(broker), op = std::move(op)]() mutable { return op(*broker); };
  co_return co_await rt::spawn_blocking(std::move(call));
}

// The page's answer of an outcome: the join text, the BrokerError's display text, or the value.
template <class T>
Result<T> page_answer(BrokerOutcome<T> outcome) {
  if (!outcome)
    return err(std::move(outcome).error());
  if (!*outcome)
    return err(outcome->error().display());
  if constexpr (std::is_void_v<T>)
    return Result<void>();
  else
    return std::move(*outcome).value();
}

}  // namespace morvalen::app::trading_cmds
