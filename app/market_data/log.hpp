#pragma once
// The log target of the market-data tasks.

#include <memory>

#include "brellix/items/log_target.hpp"

namespace morvalen::app::market_data {

inline std::shared_ptr<spdlog::logger> log() {
  return brellix::target_logger("morvalen2::l2_tasks");
}

}  // namespace morvalen::app::market_data
