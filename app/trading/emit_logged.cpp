/*
 * Sends events to the windows and logs each send. The typed overloads turn their payload into JSON
 * text and hand it to the string_view overload, the one place here that calls the emitter, so
 * timing and logging are the same for every payload. quoted_list serves log lines instead and
 * builds its text separately.
 */
#include "app/trading/emit_logged.hpp"

#include <chrono>

#include "app/trading/log.hpp"
#include "platform/json/json_writer.hpp"

namespace morvalen::app::trading {

void emit_to_all_logged(shell::Emitter& emitter, std::string_view site, std::string_view event,
                        std::string_view json) {
  const auto start = std::chrono::steady_clock::now();
  auto sent = emitter.emit_all(event, json);
  // The clock is read before the window count is fetched, so the elapsed time covers the emit_all
  // call alone.
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  const std::size_t windows = emitter.window_count();
  if (sent)
    log()->info("[diag/emit] site={} event={} dest=ALL windows={} elapsed_us={} ok", site, event,
                windows, elapsed);
  else
    log()->warn("[diag/emit] site={} event={} dest=ALL windows={} elapsed_us={} ERR={}", site,
                event, windows, elapsed, sent.error());
}

void emit_to_all_logged(shell::Emitter& emitter, std::string_view site, std::string_view event,
                        const BrokerConnectionPayload& payload) {
  emit_to_all_logged(emitter, site, event, serialize_broker_connection(payload));
}

void emit_to_all_logged(shell::Emitter& emitter, std::string_view site, std::string_view event,
                        const core::ShortLocateRequest& request) {
  emit_to_all_logged(emitter, site, event, core::serialize_short_locate_request(request));
}

void emit_to_all_logged(shell::Emitter& emitter, std::string_view site, std::string_view event,
                        const std::vector<std::string>& destinations) {
  std::string json;
  json::JsonWriter w(json);
  // An empty list still goes out, as an empty JSON array.
  w.begin_array();
  for (const auto& d : destinations)
    w.string(d);
  w.end_array();
  emit_to_all_logged(emitter, site, event, json);
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i)
      out += ", ";
    out += '"';
    for (char c : items[i]) {
      // Only the quote and the backslash get a backslash in front: the item a"b becomes "a\"b". An
      // empty list gives [].
      if (c == '"' || c == '\\')
        out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace morvalen::app::trading
