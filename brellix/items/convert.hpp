#pragma once
// The item each decoded depth-service message becomes: pure mappings, moving the message's
// texts into the item.

#include <string_view>

#include "brellix/format/messages.hpp"
#include "brellix/items/items.hpp"

namespace brellix {

// "bid" exactly (case-sensitive) is the bid side; any other text is the ask side.
BookSide book_side_from_text(std::string_view side);
// 0 insert, 2 delete, every other value update.
BookOperation book_operation_from_code(std::int32_t operation);

BookLevelUpdate depth_item(L2Depth&& m);
// A snapshot entry is always an insert, on the side its own text names.
BookLevelUpdate snapshot_item(SnapshotEntry&& e);
TradePrint trade_item(L2Trade&& m);
VolumeUpdate volume_item(const L2RtVolume& m);
CompanyInfoData company_info_item(L2ContractInfo&& m);
LuldBands luld_item(const L2Luld& m);

}  // namespace brellix
