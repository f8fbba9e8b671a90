#pragma once
// FakeMarketSource: the item channels of a market-data source with their sending ends held by
// the test, which pushes items one by one and ends each stream when it chooses.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "brellix/items/channels.hpp"
#include "brellix/items/items.hpp"

namespace morvalen::testing {

class FakeMarketSource {
 public:
  FakeMarketSource();

  // The receiving ends, each taken once by the tasks under test.
  brellix::ItemReceiver<brellix::BookLevelUpdate> take_depth() { return std::move(depth_.rx); }
  brellix::ItemReceiver<brellix::TradePrint> take_trades() { return std::move(trades_.rx); }
  brellix::ItemReceiver<brellix::VolumeUpdate> take_volume() { return std::move(volume_.rx); }
  brellix::ItemReceiver<brellix::CompanyInfoData> take_company_info() {
    return std::move(company_.rx);
  }
  brellix::ItemReceiver<std::string> take_depth_status() { return std::move(status_.rx); }
  brellix::ItemReceiver<brellix::LuldBands> take_luld() { return std::move(luld_.rx); }

  // Each push waits while the channel is full; false once the receiving end is gone or the
  // stream was ended.
  bool push(brellix::BookLevelUpdate u);
  bool push(brellix::TradePrint t);
  bool push(brellix::VolumeUpdate v);
  bool push(brellix::CompanyInfoData c);
  bool push_status(std::string text);
  bool push(brellix::LuldBands b);

  // Ends one stream: its receiver drains what is buffered, then sees the end.
  void end_depth() { depth_tx_.reset(); }
  void end_trades() { trades_tx_.reset(); }
  void end_volume() { volume_tx_.reset(); }
  void end_company_info() { company_tx_.reset(); }
  void end_depth_status() { status_tx_.reset(); }
  void end_luld() { luld_tx_.reset(); }
  void end_all();

 private:
  brellix::ItemChannel<brellix::BookLevelUpdate> depth_;
  brellix::ItemChannel<brellix::TradePrint> trades_;
  brellix::ItemChannel<brellix::VolumeUpdate> volume_;
  brellix::ItemChannel<brellix::CompanyInfoData> company_;
  brellix::ItemChannel<std::string> status_;
  brellix::ItemChannel<brellix::LuldBands> luld_;
  std::optional<brellix::ItemSender<brellix::BookLevelUpdate>> depth_tx_;
  std::optional<brellix::ItemSender<brellix::TradePrint>> trades_tx_;
  std::optional<brellix::ItemSender<brellix::VolumeUpdate>> volume_tx_;
  std::optional<brellix::ItemSender<brellix::CompanyInfoData>> company_tx_;
  std::optional<brellix::ItemSender<std::string>> status_tx_;
  std::optional<brellix::ItemSender<brellix::LuldBands>> luld_tx_;
};

// Polls `done` (plain thread) until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000));

}  // namespace morvalen::testing
