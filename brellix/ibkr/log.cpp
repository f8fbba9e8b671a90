#include "brellix/ibkr/log.hpp"

#include "platform/rt/log_target.hpp"

namespace brellix {

std::shared_ptr<spdlog::logger> ibkr_log() {
  return morvalen::rt::target_logger("brellix::ibkr");
}

std::shared_ptr<spdlog::logger> ibkr_client_log() {
  return morvalen::rt::target_logger("brellix::ibkr_client");
}

}  // namespace brellix
