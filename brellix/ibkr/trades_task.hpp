#pragma once
// trades_subscription_task: the tick-by-tick "AllLast" trades of a symbol as TradePrints, until
// TWS refuses tick-by-tick data for the symbol (10189); the RT Volume task's prints then take
// the tape over.

#include <atomic>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "brellix/ibkr/connect.hpp"
#include "brellix/ibkr/task_wait.hpp"
#include "brellix/items/channels.hpp"
#include "platform/tws/types.hpp"

namespace brellix {

// Set once by the tick-by-tick task when it gives way; the RT Volume task sends prints only
// from then on, so no trade reaches the tape twice.
using TapeHandover = std::shared_ptr<std::atomic<bool>>;

// Ends when the trades receiver is gone, the session shuts down, the connection closes, or
// TWS refuses tick-by-tick data (then `handover` is set).
boost::asio::awaitable<void> trades_subscription_task(morvalen::tws::Contract contract,
                                                      std::string symbol,
                                                      ItemSender<TradePrint> trades_tx,
                                                      SharedTwsClient client, TapeHandover handover,
                                                      SessionShutdown shutdown,
                                                      FeedTimings timings = {});

}  // namespace brellix
