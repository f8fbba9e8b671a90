#pragma once
// The console-log targets of the direct TWS feed.

#include <memory>

#include <spdlog/logger.h>

namespace brellix {

// The connect and the subscription tasks.
std::shared_ptr<spdlog::logger> ibkr_log();
// The feed's connection lease.
std::shared_ptr<spdlog::logger> ibkr_client_log();

}  // namespace brellix
