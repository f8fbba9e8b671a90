#include "brellix/items/convert.hpp"

#include <utility>

namespace brellix {

BookSide book_side_from_text(std::string_view side) {
  return side == "bid" ? BookSide::kBid : BookSide::kAsk;
}

BookOperation book_operation_from_code(std::int32_t operation) {
  switch (operation) {
    case 0:
      return BookOperation::kInsert;
    case 2:
      return BookOperation::kDelete;
    default:
      return BookOperation::kUpdate;
  }
}

BookLevelUpdate depth_item(L2Depth&& m) {
  return {std::move(m.exchange),
          m.price,
          m.size,
          m.position,
          book_side_from_text(m.side),
          book_operation_from_code(m.operation)};
}

BookLevelUpdate snapshot_item(SnapshotEntry&& e) {
  return {std::move(e.exchange), e.price, e.size, e.position, book_side_from_text(e.side),
          BookOperation::kInsert};
}

TradePrint trade_item(L2Trade&& m) {
  return {std::move(m.time), std::move(m.exchange), m.price, m.size};
}

VolumeUpdate volume_item(const L2RtVolume& m) {
  return {m.total_volume, m.vwap};
}

CompanyInfoData company_info_item(L2ContractInfo&& m) {
  return {std::move(m.long_name), std::move(m.industry), std::move(m.category)};
}

LuldBands luld_item(const L2Luld& m) {
  return {m.limit_up, m.limit_down};
}

}  // namespace brellix
