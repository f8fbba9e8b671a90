#include "app/market_data/events.hpp"

#include "core/json/json_writer.hpp"

namespace morvalen::app::market_data {
namespace {

std::vector<AggregatedLevel> to_page_levels(const std::vector<brellix::AggregatedLevel>& levels) {
  std::vector<AggregatedLevel> out;
  out.reserve(levels.size());
  for (const auto& l : levels)
    out.push_back(AggregatedLevel{l.price, l.total_size, l.exchanges});
  return out;
}

std::uint32_t tick_count(std::int32_t n) {
  return n < 0 ? 0u : static_cast<std::uint32_t>(n);
}

}  // namespace

std::string serialize_company_info(const brellix::CompanyInfoData& info) {
  std::string out;
  core::JsonWriter w(out);
  w.begin_object();
  w.key("long_name");
  w.string(info.long_name);
  w.key("industry");
  w.string(info.industry);
  w.key("category");
  w.string(info.category);
  w.end_object();
  return out;
}

std::string serialize_depth_status(const std::string& text) {
  std::string out;
  core::JsonWriter w(out);
  w.string(text);
  return out;
}

std::string serialize_luld_update(const std::string& symbol, const brellix::LuldBands& bands) {
  std::string out;
  core::JsonWriter w(out);
  w.begin_object();
  w.key("symbol");
  w.string(symbol);
  w.key("limit_up");
  w.number(bands.limit_up);
  w.key("limit_down");
  w.number(bands.limit_down);
  w.key("indicator");
  w.null();
  w.end_object();
  return out;
}

TradeUpdatePayload to_trade_payload(const brellix::TradePrint& print) {
  return TradeUpdatePayload{print.time, print.price, static_cast<double>(print.size),
                            print.exchange};
}

DepthUpdatePayload to_depth_payload(const DepthFold& fold, const brellix::PressureReading& reading,
                                    double total_volume, double vwap) {
  DepthUpdatePayload p;
  p.bids = to_page_levels(fold.bids);
  p.asks = to_page_levels(fold.asks);
  p.spread = fold.spread;
  p.best_bid = fold.best_bid;
  p.best_ask = fold.best_ask;
  p.update_count = fold.update_count;
  p.pressure = reading.pressure;
  p.pressure_z = reading.pressure_z;
  p.cum100 = reading.cum100;
  p.cum20 = reading.cum20;
  p.cum5 = reading.cum5;
  p.upticks = tick_count(reading.upticks);
  p.downticks = tick_count(reading.downticks);
  p.total_volume = total_volume;
  p.vwap = vwap;
  return p;
}

}  // namespace morvalen::app::market_data
