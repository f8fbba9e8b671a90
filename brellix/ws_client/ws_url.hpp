#pragma once
// The WebSocket URL of the depth service: the API key added to its query, the URL split for
// connecting, and the form shown in log lines (key masked). Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rt/result.hpp"

namespace brellix {

// The URL with "api_key=" and the key appended after "?" (or "&" when the URL already holds a
// "?"); the key is percent-encoded so that it cannot add or change query parameters. Without
// a key the URL is returned unchanged.
std::string ws_connection_url(std::string_view url, const std::optional<std::string>& api_key);

// The connection URL with the value of every api_key parameter replaced by "***".
std::string masked_ws_url(std::string_view url);

struct WsUrlParts {
  bool tls = false;
  std::string host;    // without brackets for IPv6
  std::string port;    // the scheme's default when absent
  std::string target;  // path and query, "/" at least
};

// "ws" and "wss" only: "unsupported URL scheme: {}", "URL has no host: {}", "Invalid port".
morvalen::Result<WsUrlParts> parse_ws_url(std::string_view url);

bool is_loopback_host(std::string_view host);

}  // namespace brellix
