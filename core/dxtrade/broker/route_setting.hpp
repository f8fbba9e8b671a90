#pragma once
// The account's default STOCK order route, written at connect when the user settings lack it:
// over the stream first, over REST when the stream refuses the write. Never fails the connect.

#include <string>

#include "core/dxtrade/session/cookie_jar.hpp"
#include "core/dxtrade/stream/timings.hpp"
#include "platform/net/http_agent.hpp"
#include "platform/net/websocket.hpp"

namespace morvalen::dxtrade {

// {"body":{"settings":{"<key>":"<route>"}},"type":"SAVE_USER_SETTINGS"}
std::string save_user_settings_message(const std::string& key, const std::string& route);
// {"settings":{"<key>":"<route>"}}
std::string user_settings_body(const std::string& key, const std::string& route);

// "DEFAULT_ORDER_ROUTE_<account> STOCK" = route.
void write_stock_route_setting(net::WebSocket& ws, const net::HttpAgent& agent,
                               const std::string& base_url, const std::string& csrf_token,
                               const CookieMap& cookies, const std::string& account,
                               const std::string& route, const DxTradeTimings& timings);

}  // namespace morvalen::dxtrade
