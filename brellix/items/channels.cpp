#include "brellix/items/channels.hpp"

namespace brellix {

ItemChannel<TradePrint> new_trades_channel() {
  return ItemChannel<TradePrint>(kTradesChannelCapacity);
}

ItemChannel<VolumeUpdate> new_volume_channel() {
  return ItemChannel<VolumeUpdate>(kVolumeChannelCapacity);
}

ItemChannel<CompanyInfoData> new_company_info_channel() {
  return ItemChannel<CompanyInfoData>(kCompanyInfoChannelCapacity);
}

ItemChannel<DepthCommand> new_depth_command_channel() {
  return ItemChannel<DepthCommand>(kDepthCommandChannelCapacity);
}

}  // namespace brellix
