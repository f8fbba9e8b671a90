#pragma once
// The page's connect_l1: level-1 market data (trades, volume and VWAP, company information,
// status texts, limit bands) for one symbol, without depth, from the source the l2 settings
// name. It ends the running connection first and holds l2_connect_lock throughout.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "app/backend/backend_state.hpp"
#include "app/backend/command_context.hpp"
#include "app/market_data/connection_start.hpp"
#include "platform/rt/result.hpp"
#include "platform/shell/emitter.hpp"

namespace morvalen::app::market_data {

// What a level-1 connect hands to finish_l1_connect.
struct L1Feed {
  std::string symbol;
  std::string protocol;  // the label the page is sent
  std::shared_ptr<shell::Emitter> emitter;
  std::shared_ptr<BackendState> state;
  ShutdownReceiver shutdown;
  ForwardedStreams streams;
};

boost::asio::awaitable<Result<void>> connect_l1(CommandContext ctx, std::string symbol);

// The same for a symbol already normalised, by a caller that holds l2_connect_lock.
boost::asio::awaitable<Result<void>> connect_l1_locked(CommandContext ctx, std::string symbol);

// The last step of a level-1 item-stream connect: the stream marked live, "l2-connection-status"
// with level "l1", then the five forwarding tasks; no depth-update task. Has no failure.
boost::asio::awaitable<Result<void>> finish_l1_connect(L1Feed feed);

}  // namespace morvalen::app::market_data
