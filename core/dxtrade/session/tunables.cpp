/*
 * Keeps runtime settings in file-local atomics, so threads can read and change them without a
 * lock. The set functions store first and write their debug line afterwards, so a reader may act
 * on a new value before the line appears. The interval setters go through the plain store
 * functions, which write nothing. Getters hand out the raw number, and interval_is_off tells a
 * caller whether that number means no interval.
 */
#include "core/dxtrade/session/tunables.hpp"

#include <atomic>
#include <limits>
#include <string>

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/session/persisted_session.hpp"

namespace morvalen::dxtrade {
namespace {

constexpr auto kOff = std::numeric_limits<std::uint64_t>::max();
// Relaxed order is enough while a reader needs just the value itself; code that used one of these
// as a signal for other data would need a stronger order.
constexpr auto relaxed = std::memory_order_relaxed;

std::atomic<std::uint64_t> g_keepalive{kOff};
std::atomic<std::uint64_t> g_http_refresh{kOff};
std::atomic<std::uint64_t> g_periodic_log{30};
std::atomic<bool> g_wire_log{true};
std::atomic<bool> g_reuse_session{false};
std::atomic<bool> g_reuse_tracking{false};

const char* text(bool b) {
  return b ? "true" : "false";
}

void tunable_line(const char* name, const std::string& value) {
  core::write_debug_line(std::string("[ws/diag] tunable updated: ") + name + "=" + value);
}

}  // namespace

// Both forms must be tested: comparing with 0 alone would take kOff, 18446744073709551615, for a
// real interval.
bool interval_is_off(std::uint64_t secs) {
  return secs == 0 || secs == kOff;
}

std::uint64_t keepalive_secs() {
  return g_keepalive.load(relaxed);
}
std::uint64_t http_refresh_secs() {
  return g_http_refresh.load(relaxed);
}
std::uint64_t periodic_log_secs() {
  return g_periodic_log.load(relaxed);
}
bool wire_log_enabled() {
  return g_wire_log.load(relaxed);
}
bool reuse_http_session() {
  return g_reuse_session.load(relaxed);
}
bool reuse_tracking_id() {
  return g_reuse_tracking.load(relaxed);
}

void store_keepalive_secs(std::uint64_t secs) {
  g_keepalive.store(secs, relaxed);
}
void store_http_refresh_secs(std::uint64_t secs) {
  g_http_refresh.store(secs, relaxed);
}
void store_periodic_log_secs(std::uint64_t secs) {
  g_periodic_log.store(secs, relaxed);
}

void set_keepalive_secs(std::uint64_t secs) {
  store_keepalive_secs(secs);
  tunable_line("keepalive_secs", std::to_string(secs));
}

void set_http_refresh_secs(std::uint64_t secs) {
  store_http_refresh_secs(secs);
  tunable_line("http_refresh_secs", std::to_string(secs));
}

void set_periodic_log_secs(std::uint64_t secs) {
  store_periodic_log_secs(secs);
  tunable_line("periodic_log_secs", std::to_string(secs));
}

void set_wire_log_enabled(bool enabled) {
  g_wire_log.store(enabled, relaxed);
  core::write_debug_line(std::string("[wire/cfg] wire_log_enabled=") + text(enabled));
}

// The flag is stored before the saved session is cleared, so this thread no longer sees reuse
// enabled while the clearing runs. Switching on leaves the saved session alone.
void set_reuse_http_session(bool enabled) {
  g_reuse_session.store(enabled, relaxed);
  tunable_line("reuse_http_session", text(enabled));
  if (!enabled)
    clear_persisted_session();
}

void set_reuse_tracking_id(bool enabled) {
  g_reuse_tracking.store(enabled, relaxed);
  tunable_line("reuse_tracking_id", text(enabled));
}

}  // namespace morvalen::dxtrade
