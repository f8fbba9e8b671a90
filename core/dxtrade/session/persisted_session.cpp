/*
 * Keeps one optional session in a function-local static and hands it out only together with its
 * lock.
 */
#include "core/dxtrade/session/persisted_session.hpp"

#include "core/debug_log/debug_log.hpp"

namespace morvalen::dxtrade {
namespace {

struct Slot {
  std::mutex mu;
  std::optional<PersistedHttpSession> session;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

PersistedSessionGuard lock_persisted_session() {
  return PersistedSessionGuard(slot().mu, slot().session);
}

void clear_persisted_session() {
  // The mutex isn't recursive, so a thread must not call this while it still holds a guard.
  auto guard = lock_persisted_session();
  guard.slot().reset();
  core::write_debug_line("[ws/diag] persisted session cleared");
}

}  // namespace morvalen::dxtrade
