#pragma once
// emit_to_all_logged: sends one event to every window and writes one "[diag/emit]" line with
// the sending site, the window count and how long the send took. A failed send is logged, never
// reported to the caller.

#include <string>
#include <string_view>
#include <vector>

#include "app/payloads/payloads.hpp"
#include "core/records/short_locate.hpp"
#include "platform/shell/emitter.hpp"

namespace morvalen::app::trading {

inline constexpr const char* kShortLocateDestinationsEvent = "short-locate-destinations";
inline constexpr const char* kAutoReconnectEvent = "auto-reconnect";
// "auto-reconnect" carries nothing.
inline constexpr const char* kAutoReconnectPayload = "null";

// `json` is the payload's JSON text.
void emit_to_all_logged(shell::Emitter& emitter, std::string_view site, std::string_view event,
                        std::string_view json);

void emit_to_all_logged(shell::Emitter& emitter, std::string_view site, std::string_view event,
                        const BrokerConnectionPayload& payload);
void emit_to_all_logged(shell::Emitter& emitter, std::string_view site, std::string_view event,
                        const core::ShortLocateRequest& request);
void emit_to_all_logged(shell::Emitter& emitter, std::string_view site, std::string_view event,
                        const std::vector<std::string>& destinations);

// The form of a destination list in log lines: ["A", "B"], quotes and backslashes escaped with a
// backslash (the log sink escapes control characters).
std::string quoted_list(const std::vector<std::string>& items);

}  // namespace morvalen::app::trading
