#include "app/market_data/events.hpp"

#include <optional>
#include <tuple>
#include <utility>

#include "core/records/record.hpp"

namespace morvalen::app::market_data {
namespace {

// "company-info".
struct CompanyInfoPayload {
  std::string long_name;
  std::string industry;
  std::string category;
};

// "luld-update": no indicator is known, so it goes out as null.
struct LuldUpdatePayload {
  std::string symbol;
  double limit_up = 0.0;
  double limit_down = 0.0;
  std::optional<std::string> indicator;
};

}  // namespace
}  // namespace morvalen::app::market_data

namespace morvalen::core {

template <>
struct RecordInfo<app::market_data::CompanyInfoPayload> {
  using P = app::market_data::CompanyInfoPayload;
  static constexpr std::string_view name = "CompanyInfoPayload";
  static constexpr auto fields =
      std::make_tuple(field<TextKind, &P::long_name>("long_name", "long_name"),
                      field<TextKind, &P::industry>("industry", "industry"),
                      field<TextKind, &P::category>("category", "category"));
};

template <>
struct RecordInfo<app::market_data::LuldUpdatePayload> {
  using P = app::market_data::LuldUpdatePayload;
  static constexpr std::string_view name = "LuldUpdatePayload";
  static constexpr auto fields =
      std::make_tuple(field<TextKind, &P::symbol>("symbol", "symbol"),
                      field<NumberKind, &P::limit_up>("limit_up", "limit_up"),
                      field<NumberKind, &P::limit_down>("limit_down", "limit_down"),
                      field<OptText, &P::indicator>("indicator", "indicator"));
};

}  // namespace morvalen::core

namespace morvalen::app::market_data {
namespace {

std::uint32_t tick_count(std::int32_t n) {
  return n < 0 ? 0u : static_cast<std::uint32_t>(n);
}

}  // namespace

std::string serialize_company_info(const brellix::CompanyInfoData& info) {
  return core::record_to_json_text(
      CompanyInfoPayload{info.long_name, info.industry, info.category});
}

std::string serialize_depth_status(const std::string& text) {
  return core::value_to_json_text<core::TextKind>(text);
}

std::string serialize_luld_update(const std::string& symbol, const brellix::LuldBands& bands) {
  return core::record_to_json_text(
      LuldUpdatePayload{symbol, bands.limit_up, bands.limit_down, std::nullopt});
}

TradeUpdatePayload to_trade_payload(const brellix::TradePrint& print) {
  return TradeUpdatePayload{print.time, print.price, static_cast<double>(print.size),
                            print.exchange};
}

DepthUpdatePayload to_depth_payload(DepthFold fold, const brellix::PressureReading& reading,
                                    double total_volume, double vwap) {
  DepthUpdatePayload p;
  p.bids = std::move(fold.bids);
  p.asks = std::move(fold.asks);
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
  p.symbol = std::move(fold.symbol);
  return p;
}

}  // namespace morvalen::app::market_data
