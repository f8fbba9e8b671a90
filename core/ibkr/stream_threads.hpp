#pragma once
// The three stream threads of one IBKR connection and the starter that launches them: the
// position poll, the order stream and the profit-and-loss stream, all sending BrokerEvents
// into the connection's one channel. A thread that fails ends the other two, so the channel
// closes and the broker is reported gone rather than half its stream going quiet.

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/broker/event_stream_starter.hpp"
#include "core/broker_event/broker_event.hpp"
#include "core/ibkr/ibkr_broker.hpp"
#include "core/ibkr/open_orders.hpp"
#include "core/ibkr/stream_thread_start.hpp"
#include "platform/tws/client.hpp"

namespace morvalen::ibkr {

// What the connect hands the starter.
struct IbkrStreamStart {
  tws::Subscription order_updates;
  tws::Subscription pnl;
  std::shared_ptr<IbkrBroker> broker;
  std::shared_ptr<std::atomic<bool>> shutdown;
  // The open orders seen at connect, so the first update keeps them in the order list.
  std::vector<TwsOrderEntry> known_orders;
  StreamThreadStarter start_thread;
};

// The order stream's tables. Each open order or status update yields the account's whole
// order list when it changed an order of that account.
class OrderStreamState {
 public:
  explicit OrderStreamState(std::vector<TwsOrderEntry> known = {});
  std::optional<std::vector<core::Order>> apply(const tws::Message& update,
                                                std::string_view account);

 private:
  OrderTable table_;
};

// The profit-and-loss figures laid over the account summary fetched for the update.
core::AccountMetrics ibkr_pnl_metrics(const tws::Pnl& pnl,
                                      const std::optional<core::AccountMetrics>& summary);

// Creates the channel and starts the position-polling thread, which starts the other two.
core::EventStream ibkr_start_event_stream(IbkrStreamStart start);

}  // namespace morvalen::ibkr
