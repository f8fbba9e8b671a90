/*
 * Builds the user-settings JSON for a default STOCK route and delivers it. The same settings
 * object is wrapped in two ways: with a message type for the stream, and bare as the body of a
 * REST PUT. The stream is tried first, and REST is used when that send reports an error. Every
 * outcome ends in a log line or a warning on stderr, so the caller gets no result to act on.
 */
#include "core/dxtrade/broker/route_setting.hpp"

#include <thread>

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/session/request.hpp"
#include "core/dxtrade/session/wire_log.hpp"
#include "core/dxtrade/ws/log_text.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::dxtrade {
namespace {

// Writes the "settings" member into an object the caller has already opened and will close. Both
// messages share it, so the inner shape cannot drift apart between the stream and REST.
void write_settings(json::JsonWriter& w, const std::string& key, const std::string& route) {
  w.key("settings");
  w.begin_object();
  w.key(key);
  w.string(route);
  w.end_object();
}

}  // namespace

// The writer appends to `out` as it goes, so the string is complete once the outermost object has
// been closed.
std::string save_user_settings_message(const std::string& key, const std::string& route) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("body");
  w.begin_object();
  write_settings(w, key, route);
  w.end_object();
  w.key("type");
  w.string("SAVE_USER_SETTINGS");
  w.end_object();
  return out;
}

std::string user_settings_body(const std::string& key, const std::string& route) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  write_settings(w, key, route);
  w.end_object();
  return out;
}

void write_stock_route_setting(net::WebSocket& ws, const net::HttpAgent& agent,
                               const std::string& base_url, const std::string& csrf_token,
                               const CookieMap& cookies, const std::string& account,
                               const std::string& route, const DxTradeTimings& timings) {
  // For account A1 the key is "DEFAULT_ORDER_ROUTE_A1 STOCK", with a space and not an underscore
  // before STOCK. has_stock_route_setting looks for this same spelling.
  const std::string key = "DEFAULT_ORDER_ROUTE_" + account + " STOCK";
  core::debug_log_if_enabled("[connect] USER_SETTINGS missing STOCK route — setting " + key + "=" +
                             route);
  const std::string message = save_user_settings_message(key, route);
  core::debug_log_if_enabled("[ws] Writing user settings: " + message);
  auto sent = ws_send_logged(ws, net::WsMessage::text(message));
  if (sent) {
    core::debug_log_if_enabled("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route");
    // No answer to the message is read here. The pause gives the server time to take the setting
    // in before the connect goes on, and it blocks the calling thread for that long.
    std::this_thread::sleep_for(timings.route_settle);
    return;
  }
  core::debug_log_if_enabled("[connect] WS settings write failed: " +
                             core::BrokerError::websocket(sent.error().text).display() +
                             " — trying REST fallback");
  const std::string url = base_url + "/api/users/settings";
  const std::string body = user_settings_body(key, route);
  // The Cookie line comes from the connect's own cookie map. The agent may add a second one from
  // its own store, as the REST test's expected headers show.
  const net::HttpHeaders headers = {{"Content-Type", std::string(kContentTypeJson)},
                                    {"X-CSRF-Token", csrf_token},
                                    {"Cookie", build_cookie_header(cookies)}};
  log_http_request("PUT", url, headers, body);
  auto answer = agent.send({"PUT", url, headers, body});
  if (!answer) {
    rt::stderr_line("[connect] WARNING: Could not set default stock route via REST: " +
                    answer.error().text);
    return;
  }
  auto response = read_http_response_logged(std::move(*answer));
  // Any status below 400 counts as accepted, and the log keeps at most the first 200 characters of
  // the body. From 400 up the whole body goes to stderr, and the connect still carries on.
  if (response.status < 400) {
    core::debug_log_if_enabled("[connect] userSettings REST response (" +
                               std::to_string(response.status) +
                               "): " + std::string(first_chars(response.body, 200)));
  } else {
    rt::stderr_line("[connect] WARNING: userSettings REST " + std::to_string(response.status) +
                    " " + response.body);
  }
}

}  // namespace morvalen::dxtrade
