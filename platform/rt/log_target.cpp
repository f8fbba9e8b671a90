#include "platform/rt/log_target.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

namespace morvalen::rt {

std::shared_ptr<spdlog::logger> target_logger(const std::string& target) {
  if (auto found = spdlog::get(target))
    return found;
  static std::mutex m;
  std::lock_guard lock(m);
  if (auto found = spdlog::get(target))
    return found;
  auto base = spdlog::default_logger();
  auto made = std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
  made->set_level(base->level());
  try {
    spdlog::register_logger(made);
  } catch (const spdlog::spdlog_ex&) {
    // Someone else registered the name in the meantime: theirs serves.
    if (auto found = spdlog::get(target))
      return found;
  }
  return made;
}

}  // namespace morvalen::rt
