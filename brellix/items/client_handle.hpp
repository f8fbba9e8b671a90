#pragma once
// DepthClientHandle: what starting a depth-service client hands back (its item receivers, the
// command sender and the shared connected flag), and DepthClientEnds: the other ends, which the
// client task keeps with the rest of its DepthClientTask.

#include <memory>
#include <optional>
#include <string>

#include "brellix/items/channels.hpp"
#include "platform/rt/flag.hpp"
#include "platform/rt/watch.hpp"

namespace brellix {

struct DepthClientHandle {
  ItemReceiver<BookLevelUpdate> depth_rx;
  ItemReceiver<TradePrint> trades_rx;
  ItemReceiver<VolumeUpdate> volume_rx;
  ItemReceiver<CompanyInfoData> company_info_rx;
  ItemReceiver<std::string> depth_status_rx;
  ItemReceiver<LuldBands> luld_rx;
  // Written only by the client task: true while a connection is authenticated and subscribed.
  // Carries no ordering with the items. A change wakes the tasks waiting on it.
  std::shared_ptr<morvalen::rt::Flag> connected;
  ItemSender<DepthCommand> command_tx;
};

struct DepthClientEnds {
  ItemSender<BookLevelUpdate> depth_tx;
  ItemSender<TradePrint> trades_tx;
  ItemSender<VolumeUpdate> volume_tx;
  ItemSender<CompanyInfoData> company_info_tx;
  ItemSender<std::string> depth_status_tx;
  ItemSender<LuldBands> luld_tx;
  ItemReceiver<DepthCommand> command_rx;
  std::shared_ptr<morvalen::rt::Flag> connected;
};

struct DepthClientChannels {
  DepthClientHandle handle;  // for the caller
  DepthClientEnds ends;      // for the client task
};

// The seven channels of a depth-service client, made in the order depth, trades, volume,
// company information, depth status, LULD, command, and the connected flag (false).
DepthClientChannels new_depth_client_channels();

// What every depth-service client task works from, whatever its transport: the subscription,
// the key, the shutdown signal and the task's ends of the channels.
struct DepthClientTask {
  std::string symbol;
  std::string api_key;  // empty without a stored key
  bool has_key = false;
  bool luld = false;
  bool is_l1 = false;
  morvalen::rt::WatchReceiver<bool> shutdown;
  DepthClientEnds ends;
};

struct DepthClientStart {
  DepthClientHandle handle;  // for the caller
  DepthClientTask task;      // for the client task
};

// New channels and the task's part of a client's start.
DepthClientStart new_depth_client_start(std::string symbol, std::optional<std::string> api_key,
                                        bool luld, bool is_l1,
                                        morvalen::rt::WatchReceiver<bool> shutdown);

}  // namespace brellix
