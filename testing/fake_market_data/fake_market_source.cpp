#include "testing/fake_market_data/fake_market_source.hpp"

#include <thread>

namespace morvalen::testing {
namespace {

template <class T>
bool push_into(const std::optional<brellix::ItemSender<T>>& tx, T item) {
  return tx && tx->blocking_send(std::move(item)).has_value();
}

}  // namespace

FakeMarketSource::FakeMarketSource()
    : depth_(brellix::kDepthChannelCapacity),
      trades_(brellix::kTradesChannelCapacity),
      volume_(brellix::kVolumeChannelCapacity),
      company_(brellix::kCompanyInfoChannelCapacity),
      status_(brellix::kDepthStatusChannelCapacity),
      luld_(brellix::kLuldChannelCapacity),
      depth_tx_(std::move(depth_.tx)),
      trades_tx_(std::move(trades_.tx)),
      volume_tx_(std::move(volume_.tx)),
      company_tx_(std::move(company_.tx)),
      status_tx_(std::move(status_.tx)),
      luld_tx_(std::move(luld_.tx)) {}

bool FakeMarketSource::push(brellix::BookLevelUpdate u) {
  return push_into(depth_tx_, std::move(u));
}
bool FakeMarketSource::push(brellix::TradePrint t) {
  return push_into(trades_tx_, std::move(t));
}
bool FakeMarketSource::push(brellix::VolumeUpdate v) {
  return push_into(volume_tx_, v);
}
bool FakeMarketSource::push(brellix::CompanyInfoData c) {
  return push_into(company_tx_, std::move(c));
}
bool FakeMarketSource::push_status(std::string text) {
  return push_into(status_tx_, std::move(text));
}
bool FakeMarketSource::push(brellix::LuldBands b) {
  return push_into(luld_tx_, b);
}

void FakeMarketSource::end_all() {
  end_depth();
  end_trades();
  end_volume();
  end_company_info();
  end_depth_status();
  end_luld();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace morvalen::testing
