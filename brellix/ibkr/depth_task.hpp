#pragma once
// depth_subscription_task: keeps one market-depth subscription of a symbol alive and turns
// every depth row into a BookLevelUpdate, re-subscribing after a refused request or the end of
// a stream on a live connection.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "brellix/ibkr/connect.hpp"
#include "brellix/ibkr/task_wait.hpp"
#include "brellix/items/channels.hpp"
#include "platform/tws/types.hpp"

namespace brellix {

// Ends when the depth receiver is gone, the session shuts down or the connection closes.
// TWS's depth reset (317) first removes every row this subscription put into the book.
boost::asio::awaitable<void> depth_subscription_task(
    morvalen::tws::Contract contract, std::int32_t rows, SharedTwsClient client, std::string symbol,
    ItemSender<BookLevelUpdate> depth_tx, SessionShutdown shutdown, FeedTimings timings = {});

}  // namespace brellix
