#pragma once
// rt_volume_subscription_task: streaming market data with RT Volume (generic tick 233) for a
// symbol; the day's volume and the VWAP go to the volume channel, and once the tick-by-tick
// task has given way the RT Volume trades go to the tape.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "brellix/ibkr/connect.hpp"
#include "brellix/ibkr/task_wait.hpp"
#include "brellix/ibkr/trades_task.hpp"
#include "brellix/items/channels.hpp"
#include "platform/tws/types.hpp"

namespace brellix {

// Ends when the volume receiver is gone, the session shuts down or the connection closes; a
// trades receiver that is gone only discards the prints. An invalid `trades_tx` sends none.
boost::asio::awaitable<void> rt_volume_subscription_task(
    morvalen::tws::Contract contract, std::string symbol, SharedTwsClient client,
    ItemSender<VolumeUpdate> volume_tx, ItemSender<TradePrint> trades_tx, TapeHandover handover,
    SessionShutdown shutdown, FeedTimings timings = {});

}  // namespace brellix
