#pragma once
// The log targets of the market-data commands and of the symbol connect.

#include <memory>

#include "platform/rt/log_target.hpp"

namespace morvalen::app::market_data {

inline std::shared_ptr<spdlog::logger> cmd_log() {
  return rt::target_logger("morvalen2::l2_cmds");
}

inline std::shared_ptr<spdlog::logger> config_cmd_log() {
  return rt::target_logger("morvalen2::config_cmds");
}

}  // namespace morvalen::app::market_data
