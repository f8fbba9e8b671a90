#pragma once
// The direct TWS market-data feed of one symbol: ibkr_direct_feed_run connects (with client-id
// retry), starts the depth, tick-by-tick, RT Volume and contract-details tasks and the
// connection lease, and hands back an IbkrDirectClient with the four receivers.
//
//   auto feed = co_await ibkr_direct_feed_run("XYZ", config, shutdown_rx, false);
//   if (!feed) report(feed.error().display());
//   // forward feed->depth_rx, trades_rx, volume_rx, company_info_rx; keep feed->client for
//   // subscribe_market_depth when depth is switched on again.
//
// Every task ends by itself: when its receiver is dropped, when the session's shutdown watch
// turns true (or its sender goes), or when the TWS connection closes. The connection closes
// once the last task and the caller's client copy are gone.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "brellix/ibkr/connect.hpp"
#include "brellix/ibkr/task_wait.hpp"
#include "brellix/items/channels.hpp"
#include "brellix/quic_client/depth_tool_config.hpp"
#include "platform/rt/result.hpp"
#include "platform/rt/watch.hpp"

namespace brellix {

struct IbkrDirectClient {
  // Level 1: ended from the start.
  ItemReceiver<BookLevelUpdate> depth_rx;
  // Tick-by-tick prints; RT Volume prints once TWS refused tick-by-tick data. Times are UTC.
  ItemReceiver<TradePrint> trades_rx;
  ItemReceiver<VolumeUpdate> volume_rx;
  // At most one value; the channel ends without one when TWS has no details for the symbol.
  ItemReceiver<CompanyInfoData> company_info_rx;
  SharedTwsClient client;
};

struct FeedOptions {
  morvalen::tws::ConnectOptions connect;
  FeedTimings timings;
};

// The connect's error is the only failure; nothing is started then.
boost::asio::awaitable<morvalen::Result<IbkrDirectClient, morvalen::tws::Error>>
ibkr_direct_feed_run(std::string symbol, DepthToolConfig config,
                     morvalen::rt::WatchReceiver<bool> shutdown, bool level1,
                     FeedOptions options = {});

// Starts a depth task on an open connection and returns its receiver (capacity 1000). A
// default `shutdown` receiver leaves the task to end with its receiver or the connection.
// Call from a task of the runtime.
ItemReceiver<BookLevelUpdate> subscribe_market_depth(
    SharedTwsClient client, const std::string& symbol, std::int32_t rows,
    morvalen::rt::WatchReceiver<bool> shutdown = {}, FeedTimings timings = {});

// Holds one client copy until the shutdown watch turns true or its sender goes.
boost::asio::awaitable<void> ibkr_connection_lease_task(std::string symbol,
                                                        morvalen::rt::WatchReceiver<bool> shutdown,
                                                        SharedTwsClient client);

}  // namespace brellix
