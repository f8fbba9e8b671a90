#include "brellix/items/route.hpp"

#include <utility>

#include "brellix/items/convert.hpp"

namespace brellix {

boost::asio::awaitable<bool> route_l2_message(L2Message message,
                                              const ItemSender<BookLevelUpdate>& depth_tx,
                                              const ItemSender<TradePrint>& trades_tx,
                                              const ItemSender<VolumeUpdate>& volume_tx,
                                              const ItemSender<CompanyInfoData>& company_info_tx,
                                              const ItemSender<std::string>& depth_status_tx,
                                              const ItemSender<LuldBands>& luld_tx) {
  // The symbol is not forwarded: a client serves one symbol.
  if (auto* m = std::get_if<L2Depth>(&message)) {
    co_return !(co_await depth_tx.send(depth_item(std::move(*m))));
  }
  if (auto* m = std::get_if<L2Trade>(&message)) {
    co_return !(co_await trades_tx.send(trade_item(std::move(*m))));
  }
  if (auto* m = std::get_if<L2RtVolume>(&message)) {
    co_return !(co_await volume_tx.send(volume_item(*m)));
  }
  if (auto* m = std::get_if<L2ContractInfo>(&message)) {
    (void)co_await company_info_tx.send(company_info_item(std::move(*m)));
    co_return false;
  }
  if (auto* m = std::get_if<L2Snapshot>(&message)) {
    // Bids then asks, one insert at a time, so a snapshot needs room for one item only.
    for (auto* list : {&m->bids, &m->asks}) {
      for (SnapshotEntry& e : *list) {
        if (!co_await depth_tx.send(snapshot_item(std::move(e))))
          co_return false;
      }
    }
    co_return false;
  }
  if (auto* m = std::get_if<L2DepthStatus>(&message)) {
    (void)co_await depth_status_tx.send(std::move(m->message));
    co_return false;
  }
  const auto& luld = std::get<L2Luld>(message);  // the indicator is not forwarded
  (void)co_await luld_tx.send(luld_item(luld));
  co_return false;
}

}  // namespace brellix
