#pragma once
// The console log's guard: a sink that escapes and bounds the message of every record
// (log_text.hpp) and hands it on to the sink it wraps, which then adds the time, level,
// target, colours and line feed. Every logger writing to the console shares it, so no call
// site can forget to make outside text safe.

#include <cstddef>
#include <memory>

#include <spdlog/sinks/sink.h>

#include "platform/rt/log_text.hpp"

namespace morvalen::rt {

std::shared_ptr<spdlog::sinks::sink> safe_text_sink(std::shared_ptr<spdlog::sinks::sink> inner,
                                                    std::size_t limit = kLogTextLimit);

}  // namespace morvalen::rt
