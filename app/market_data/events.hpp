#pragma once
// The market-data events the forwarding tasks send that have no shared payload writer, and
// the conversions from source items to page payloads.

#include <string>
#include <vector>

#include "app/market_data/depth_fold.hpp"
#include "app/payloads/payloads.hpp"
#include "brellix/book/metrics.hpp"
#include "brellix/items/items.hpp"
#include "platform/shell/emitter.hpp"

namespace morvalen::app::market_data {

inline constexpr const char* kCompanyInfoEvent = "company-info";
inline constexpr const char* kDepthStatusEvent = "depth-status";
inline constexpr const char* kLuldUpdateEvent = "luld-update";

std::string serialize_company_info(const brellix::CompanyInfoData& info);
std::string serialize_depth_status(const std::string& text);
// "indicator" always goes out as null.
std::string serialize_luld_update(const std::string& symbol, const brellix::LuldBands& bands);

TradeUpdatePayload to_trade_payload(const brellix::TradePrint& print);

// Takes the fold's levels over, so an emission that is done with its fold copies no levels.
DepthUpdatePayload to_depth_payload(DepthFold fold, const brellix::PressureReading& reading,
                                    double total_volume, double vwap);

}  // namespace morvalen::app::market_data
