#pragma once
// The console logger of one log target (a module path such as "brellix::quic_client"): the
// logger registered under that name, or else one made on first use that writes to the default
// logger's sinks. Lines without time stamp or level go to standard error (stderr_line.hpp).

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace morvalen::rt {

std::shared_ptr<spdlog::logger> target_logger(const std::string& target);

}  // namespace morvalen::rt
