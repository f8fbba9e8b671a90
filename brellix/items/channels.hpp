#pragma once
// The bounded item channels of a market-data source and the depth command channel, with their
// fixed capacities. A full channel makes its producer wait; nothing is dropped for room.

#include <cstddef>
#include <string>

#include "brellix/items/items.hpp"
#include "platform/rt/bounded.hpp"

namespace brellix {

template <class T>
using ItemSender = morvalen::rt::BoundedSender<T>;
template <class T>
using ItemReceiver = morvalen::rt::Receiver<T>;
template <class T>
using ItemChannel = morvalen::rt::Bounded<T>;  // .tx and .rx

inline constexpr std::size_t kDepthChannelCapacity = 1000;
inline constexpr std::size_t kTradesChannelCapacity = 1000;
inline constexpr std::size_t kVolumeChannelCapacity = 200;
inline constexpr std::size_t kCompanyInfoChannelCapacity = 4;
inline constexpr std::size_t kDepthStatusChannelCapacity = 16;
inline constexpr std::size_t kLuldChannelCapacity = 50;
inline constexpr std::size_t kDepthCommandChannelCapacity = 16;

ItemChannel<TradePrint> new_trades_channel();
ItemChannel<VolumeUpdate> new_volume_channel();
ItemChannel<CompanyInfoData> new_company_info_channel();
ItemChannel<DepthCommand> new_depth_command_channel();

// The depth, depth-status and LULD channels take their capacity at the call.
template <class T>
ItemChannel<T> new_bounded_channel(std::size_t capacity) {
  return ItemChannel<T>(capacity);
}

}  // namespace brellix
