#pragma once
// The log target of the market-data tasks.

#include <memory>

#include "platform/rt/log_target.hpp"

namespace morvalen::app::market_data {

inline std::shared_ptr<spdlog::logger> log() {
  return rt::target_logger("morvalen2::l2_tasks");
}

}  // namespace morvalen::app::market_data
