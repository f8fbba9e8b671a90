#pragma once
// The tasks that drain a market-data source's other streams: trades in batches to the main
// window, volume and VWAP into the back-end state, company information, the service's status
// texts and the limit-up/limit-down bands to every window.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "app/backend/backend_state.hpp"
#include "app/market_data/tick_clock.hpp"
#include "brellix/items/channels.hpp"
#include "platform/rt/flag.hpp"
#include "platform/shell/emitter.hpp"

namespace morvalen::app::market_data {

inline constexpr std::size_t kTradesBatchMax = 512;

// A full batch goes out at once; otherwise at most one batch per 100 ms tick. Prints still
// batched when the stream ends are sent; a stop request drops them.
boost::asio::awaitable<void> trades_batch_task(
    std::shared_ptr<shell::Emitter> emitter, brellix::ItemReceiver<brellix::TradePrint> trades,
    ShutdownReceiver shutdown, std::shared_ptr<TickClock> clock = steady_tick_clock());

// Keeps the last positive total volume and VWAP; sends nothing.
boost::asio::awaitable<void> volume_task(std::shared_ptr<BackendState> state,
                                         brellix::ItemReceiver<brellix::VolumeUpdate> volume,
                                         ShutdownReceiver shutdown);

boost::asio::awaitable<void> company_info_task(
    std::shared_ptr<shell::Emitter> emitter,
    brellix::ItemReceiver<brellix::CompanyInfoData> company_info, ShutdownReceiver shutdown);

boost::asio::awaitable<void> depth_status_task(std::shared_ptr<shell::Emitter> emitter,
                                               brellix::ItemReceiver<std::string> status,
                                               ShutdownReceiver shutdown);

// A depth-service client's connected flag, with what "l2-connection-status" says about it.
struct LinkWatch {
  std::shared_ptr<rt::Flag> connected;  // written by the client task
  std::string symbol;
  std::string protocol;
  std::string level;  // "l1" or "l2"
  // The time a first connection may take before the link is reported down.
  std::chrono::steady_clock::duration first_connect_limit = std::chrono::seconds(5);
  // Asked for the ladder again after the link is reported back up: the page starts its ladder
  // empty at every status, so a book sent just before the report would stay unseen.
  std::shared_ptr<BackendState> state;
};

// The same, and a wake at every change of the client's link: when it goes down (refused, lost)
// or comes back, "l2-connection-status" tells every window, so a frozen ladder is never shown
// as live. Once it is back, the ladder goes out again after the status.
boost::asio::awaitable<void> depth_status_task(std::shared_ptr<shell::Emitter> emitter,
                                               brellix::ItemReceiver<std::string> status,
                                               ShutdownReceiver shutdown, LinkWatch link,
                                               std::shared_ptr<TickClock> clock);

// Reports the band stream live at start (when enabled in the settings) and gone at its end.
boost::asio::awaitable<void> luld_task(std::shared_ptr<shell::Emitter> emitter,
                                       std::shared_ptr<BackendState> state, std::string symbol,
                                       brellix::ItemReceiver<brellix::LuldBands> luld,
                                       ShutdownReceiver shutdown);

}  // namespace morvalen::app::market_data
