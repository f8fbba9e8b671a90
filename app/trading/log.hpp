#pragma once
// The console logger of the trading commands ("morvalen2::trading_cmds").

#include <memory>

#include <spdlog/logger.h>

#include "platform/rt/log_target.hpp"

namespace morvalen::app::trading {

inline std::shared_ptr<spdlog::logger> log() {
  return rt::target_logger("morvalen2::trading_cmds");
}

}  // namespace morvalen::app::trading
