#include "brellix/items/client_handle.hpp"

#include <utility>

namespace brellix {

DepthClientChannels new_depth_client_channels() {
  auto depth = new_bounded_channel<BookLevelUpdate>(kDepthChannelCapacity);
  auto trades = new_trades_channel();
  auto volume = new_volume_channel();
  auto company_info = new_company_info_channel();
  auto depth_status = new_bounded_channel<std::string>(kDepthStatusChannelCapacity);
  auto luld = new_bounded_channel<LuldBands>(kLuldChannelCapacity);
  auto command = new_depth_command_channel();
  auto connected = std::make_shared<morvalen::rt::Flag>(false);

  DepthClientChannels c;
  c.handle.depth_rx = std::move(depth.rx);
  c.handle.trades_rx = std::move(trades.rx);
  c.handle.volume_rx = std::move(volume.rx);
  c.handle.company_info_rx = std::move(company_info.rx);
  c.handle.depth_status_rx = std::move(depth_status.rx);
  c.handle.luld_rx = std::move(luld.rx);
  c.handle.connected = connected;
  c.handle.command_tx = std::move(command.tx);
  c.ends.depth_tx = std::move(depth.tx);
  c.ends.trades_tx = std::move(trades.tx);
  c.ends.volume_tx = std::move(volume.tx);
  c.ends.company_info_tx = std::move(company_info.tx);
  c.ends.depth_status_tx = std::move(depth_status.tx);
  c.ends.luld_tx = std::move(luld.tx);
  c.ends.command_rx = std::move(command.rx);
  c.ends.connected = std::move(connected);
  return c;
}

DepthClientStart new_depth_client_start(std::string symbol, std::optional<std::string> api_key,
                                        bool luld, bool is_l1,
                                        morvalen::rt::WatchReceiver<bool> shutdown) {
  DepthClientChannels channels = new_depth_client_channels();
  DepthClientStart s;
  s.handle = std::move(channels.handle);
  s.task.symbol = std::move(symbol);
  s.task.has_key = api_key.has_value();
  s.task.api_key = std::move(api_key).value_or("");
  s.task.luld = luld;
  s.task.is_l1 = is_l1;
  s.task.shutdown = std::move(shutdown);
  s.task.ends = std::move(channels.ends);
  return s;
}

}  // namespace brellix
