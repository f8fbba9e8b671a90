#pragma once
// The origin (scheme, host, port) of an absolute URL and the resolution of a redirect target
// against the URL that sent it; used to keep a session on the origin it belongs to.

#include <cstdint>
#include <string>

#include "platform/rt/result.hpp"

namespace morvalen::net {

struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::uint16_t port = 0;
  bool operator==(const UrlOrigin&) const = default;
};

// Origin of an absolute http, https, ws or wss URL; the default port fills a missing one.
Result<UrlOrigin> url_origin(const std::string& url);

// The absolute URL that `location` (absolute or relative) names when received from `base`.
Result<std::string> resolve_location(const std::string& base, const std::string& location);

// Whether a session may follow a redirect from `from` to `to`: same host and port, and the
// scheme kept (http -> https upgrades are refused as well: a different origin).
bool same_origin(const UrlOrigin& from, const UrlOrigin& to);

}  // namespace morvalen::net

namespace morvalen::net {

// Scheme, host, port and request target (path and query) of an absolute URL.
struct UrlParts {
  UrlOrigin origin;
  std::string target;  // "/" when the URL has no path
};
Result<UrlParts> split_url(const std::string& url);

}  // namespace morvalen::net
