#pragma once
// BrokerConnectResult: what a successful broker connect hands the application: the trading
// state it has filled so far, the shared broker handle and the run-once event starter.

#include "core/broker/broker.hpp"
#include "core/broker/event_stream_starter.hpp"
#include "core/state/app_state.hpp"

namespace morvalen::core {

struct BrokerConnectResult {
  AppState state;
  BrokerHandle broker;
  EventStreamStarter starter;
};

}  // namespace morvalen::core
