#pragma once
// The six process-wide knobs of the DXtrade client: stream intervals, the wire-log switch and
// the two session-reuse switches. Plain atomics: readers never need two of them together.

#include <cstdint>

namespace morvalen::dxtrade {

// 0 and the largest value both mean "off" for the three intervals.
bool interval_is_off(std::uint64_t secs);

std::uint64_t keepalive_secs();
std::uint64_t http_refresh_secs();
std::uint64_t periodic_log_secs();
bool wire_log_enabled();
bool reuse_http_session();
bool reuse_tracking_id();

// Store, then write "[ws/diag] tunable updated: ..." / "[wire/cfg] ..." to the debug log.
void set_keepalive_secs(std::uint64_t secs);
void set_http_refresh_secs(std::uint64_t secs);
void set_periodic_log_secs(std::uint64_t secs);
void set_wire_log_enabled(bool enabled);
// Switching it off also empties the saved session.
void set_reuse_http_session(bool enabled);
void set_reuse_tracking_id(bool enabled);

// Store without a line: the start-up overrides from the environment.
void store_keepalive_secs(std::uint64_t secs);
void store_http_refresh_secs(std::uint64_t secs);
void store_periodic_log_secs(std::uint64_t secs);

}  // namespace morvalen::dxtrade
