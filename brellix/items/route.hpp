#pragma once
// route_l2_message: turns one decoded depth-service message into items on the client's
// channels, waiting for room on a full channel (the channels are the client's back-pressure).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "brellix/format/messages.hpp"
#include "brellix/items/channels.hpp"

namespace brellix {

// True when the message was not delivered because a receiver it needs is gone: depth, trade
// and volume. A gone receiver of company information, depth status or LULD bands is ignored;
// a snapshot stops at the first entry that cannot be delivered and gives false.
boost::asio::awaitable<bool> route_l2_message(L2Message message,
                                              const ItemSender<BookLevelUpdate>& depth_tx,
                                              const ItemSender<TradePrint>& trades_tx,
                                              const ItemSender<VolumeUpdate>& volume_tx,
                                              const ItemSender<CompanyInfoData>& company_info_tx,
                                              const ItemSender<std::string>& depth_status_tx,
                                              const ItemSender<LuldBands>& luld_tx);

}  // namespace brellix
