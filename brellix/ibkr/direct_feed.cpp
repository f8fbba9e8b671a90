#include "brellix/ibkr/direct_feed.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "brellix/ibkr/contract_details_task.hpp"
#include "brellix/ibkr/depth_task.hpp"
#include "brellix/ibkr/log.hpp"
#include "brellix/ibkr/rt_volume_task.hpp"
#include "brellix/ibkr/trades_task.hpp"
#include "platform/rt/failure_of.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/tws/types.hpp"

namespace brellix {

namespace rt = morvalen::rt;
namespace tws = morvalen::tws;
using morvalen::Result;

namespace {

// Runs one of the feed's tasks. A fault is logged with its cause and ends the task as the end
// of the connection does: its sender goes with it, so its stream ends and the session reports
// the feed lost.
boost::asio::awaitable<void> logging_failure(std::string task, std::string symbol,
                                             boost::asio::awaitable<void> body) {
  std::optional<std::string> failure = co_await rt::failure_of(std::move(body));
  if (failure)
    ibkr_log()->error("IBKR {} task failed for {}: {}", task, symbol, *failure);
}

}  // namespace

ItemReceiver<BookLevelUpdate> subscribe_market_depth(SharedTwsClient client,
                                                     const std::string& symbol, std::int32_t rows,
                                                     rt::WatchReceiver<bool> shutdown,
                                                     FeedTimings timings) {
  tws::Contract contract = tws::stock_contract(symbol);
  auto depth = new_bounded_channel<BookLevelUpdate>(kDepthChannelCapacity);
  ibkr_log()->info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
  rt::spawn([contract = std::move(contract), rows, client = std::move(client), symbol,
             tx = std::move(depth.tx), shutdown = SessionShutdown(std::move(shutdown)),
             timings]() mutable {
    std::string name = symbol;
    auto body =
        depth_subscription_task(std::move(contract), rows, std::move(client), std::move(symbol),
                                std::move(tx), std::move(shutdown), timings);
    return logging_failure("depth", std::move(name), std::move(body));
  });
  return std::move(depth.rx);
}

boost::asio::awaitable<Result<IbkrDirectClient, tws::Error>> ibkr_direct_feed_run(
    std::string symbol, DepthToolConfig config, rt::WatchReceiver<bool> shutdown, bool level1,
    FeedOptions options) {
  auto connected = co_await ibkr_connect_with_retry(config, options.connect);
  if (!connected)
    co_return morvalen::err(std::move(connected).error());
  SharedTwsClient client = std::move(*connected);

  IbkrDirectClient feed{{}, {}, {}, {}, client};
  if (level1) {
    auto ended = new_bounded_channel<BookLevelUpdate>(1);
    feed.depth_rx = std::move(ended.rx);  // its sender goes with `ended`
  } else {
    const auto rows = static_cast<std::int32_t>(
        std::min<std::uint32_t>(config.depth_rows, std::numeric_limits<std::int32_t>::max()));
    feed.depth_rx = subscribe_market_depth(client, symbol, rows, shutdown, options.timings);
  }

  auto handover = std::make_shared<std::atomic<bool>>(false);
  auto trades = new_trades_channel();
  ibkr_log()->info("Subscribing to tick-by-tick trades for {}", symbol);
  rt::spawn([contract = tws::stock_contract(symbol), symbol, tx = trades.tx, client, handover,
             stop = SessionShutdown(shutdown), t = options.timings]() mutable {
    std::string name = symbol;
    auto body =
        trades_subscription_task(std::move(contract), std::move(symbol), std::move(tx),
                                 std::move(client), std::move(handover), std::move(stop), t);
    return logging_failure("trades", std::move(name), std::move(body));
  });

  auto volume = new_volume_channel();
  ibkr_log()->info("Subscribing to RT Volume for {}", symbol);
  rt::spawn([contract = tws::stock_contract(symbol), symbol, client, vtx = std::move(volume.tx),
             ttx = std::move(trades.tx), handover, stop = SessionShutdown(shutdown),
             t = options.timings]() mutable {
    std::string name = symbol;
    auto body = rt_volume_subscription_task(std::move(contract), std::move(symbol),
                                            std::move(client), std::move(vtx), std::move(ttx),
                                            std::move(handover), std::move(stop), t);
    return logging_failure("volume", std::move(name), std::move(body));
  });

  auto company = new_company_info_channel();
  rt::spawn([symbol, client, tx = std::move(company.tx),
             stop = SessionShutdown(shutdown)]() mutable {
    std::string name = symbol;
    auto body =
        contract_details_task(std::move(symbol), std::move(client), std::move(tx), std::move(stop));
    return logging_failure("contract details", std::move(name), std::move(body));
  });

  rt::spawn([symbol, shutdown = std::move(shutdown), client]() mutable {
    std::string name = symbol;
    auto body =
        ibkr_connection_lease_task(std::move(symbol), std::move(shutdown), std::move(client));
    return logging_failure("connection lease", std::move(name), std::move(body));
  });

  feed.trades_rx = std::move(trades.rx);
  feed.volume_rx = std::move(volume.rx);
  feed.company_info_rx = std::move(company.rx);
  co_return feed;
}

}  // namespace brellix
