#pragma once
// The start of a market-data connection whose source hands over item streams (the depth
// service over QUIC or a WebSocket, the TWS feed through the tunnel): the stream is marked
// live, the windows are told, and the forwarding tasks are spawned with their handles kept in
// the back-end state, where the teardown finds them.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "app/backend/backend_state.hpp"
#include "app/market_data/tick_clock.hpp"
#include "brellix/items/channels.hpp"
#include "platform/rt/flag.hpp"
#include "platform/shell/emitter.hpp"

namespace morvalen::app::market_data {

// The streams every item-stream connection forwards, level 1 and level 2 alike.
struct ForwardedStreams {
  brellix::ItemReceiver<brellix::TradePrint> trades;
  brellix::ItemReceiver<brellix::VolumeUpdate> volume;
  brellix::ItemReceiver<brellix::CompanyInfoData> company_info;
  brellix::ItemReceiver<std::string> depth_status;
  brellix::ItemReceiver<brellix::LuldBands> luld;
  // The depth-service client's connected flag; null for a source without one (the TWS feed).
  std::shared_ptr<rt::Flag> link;
};

// What a level-2 connect hands to finish_l2_connect.
struct L2Feed {
  std::string symbol;
  std::string protocol;  // the label the page is sent
  std::shared_ptr<shell::Emitter> emitter;
  std::shared_ptr<BackendState> state;
  ShutdownReceiver shutdown;
  brellix::ItemReceiver<brellix::BookLevelUpdate> depth;
  ForwardedStreams streams;
};

// The forwarding tasks' clock: the state's, else the steady clock.
std::shared_ptr<TickClock> market_data_clock(const BackendState& state);

// Stores l2_stream_live true and the reported status, then sends "l2-connection-status" with
// connected true to every window.
boost::asio::awaitable<void> announce_connected(shell::Emitter& emitter, BackendState& state,
                                                std::string symbol, std::string protocol,
                                                std::string level);

// Spawns the trades-batch, volume, company-information and depth-status tasks (the last also
// watching the link) with their handles in l2_task_handles, then a new auxiliary signal and
// the LULD task. From a task of the runtime; the caller holds l2_connect_lock.
boost::asio::awaitable<void> start_forwarding_tasks(std::shared_ptr<shell::Emitter> emitter,
                                                    std::shared_ptr<BackendState> state,
                                                    std::string symbol, std::string protocol,
                                                    std::string level, ShutdownReceiver shutdown,
                                                    ForwardedStreams streams);

// The last step of a level-2 item-stream connect: announce, the depth-update task into
// depth_task, then the forwarding tasks. Has no failure.
boost::asio::awaitable<Result<void>> finish_l2_connect(L2Feed feed);

}  // namespace morvalen::app::market_data
