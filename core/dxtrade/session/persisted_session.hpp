#pragma once
// The one saved HTTP session of the process (tracking id, CSRF token, cookies of the last
// successful connect) behind its lock, for the next connect to reuse.

#include <mutex>
#include <optional>
#include <string>

#include "core/dxtrade/session/cookie_jar.hpp"

namespace morvalen::dxtrade {

struct PersistedHttpSession {
  std::string tracking_id;
  std::string csrf_token;
  CookieMap cookies;
  // Whom the session was made for: it is offered only to a connect to the same server as the
  // same user.
  std::string base_url;
  std::string username;
};

// The slot under its lock while the guard lives.
class PersistedSessionGuard {
 public:
  std::optional<PersistedHttpSession>& slot() { return *slot_; }
  // A C++ mutex is released when its holder fails, so there is nothing to recover from.
  bool previous_holder_failed() const { return false; }

 private:
  friend PersistedSessionGuard lock_persisted_session();
  PersistedSessionGuard(std::mutex& m, std::optional<PersistedHttpSession>& s)
      : lock_(m), slot_(&s) {}
  std::unique_lock<std::mutex> lock_;
  std::optional<PersistedHttpSession>* slot_;
};

PersistedSessionGuard lock_persisted_session();

// Empties the slot and writes "[ws/diag] persisted session cleared" (also when it was empty).
void clear_persisted_session();

}  // namespace morvalen::dxtrade
