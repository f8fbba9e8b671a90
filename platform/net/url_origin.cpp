/*
 * Parses absolute URLs with libcurl's URL interface, compares their origins and resolves redirect
 * targets. url_origin fills in a default port, so same_origin can compare ports directly, and
 * split_url builds on url_origin to add the request target. Error texts that quote a URL pass it
 * through url_for_text first, which keeps masked query values out of logs.
 */
#include "platform/net/url_origin.hpp"

#include <curl/curl.h>

#include "platform/net/url_text.hpp"
#include "platform/rt/ascii.hpp"

#include <memory>

namespace morvalen::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Owns one string handed out by curl_url_get, which must be released with curl_free. It starts as
// null, which curl_free accepts, so a failed or skipped get needs no special case.
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

// Schemes the URL parser does not know by default are still parsed.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

std::string canonical_scheme(const std::string& scheme) {
  if (scheme == "ws")
    return "http";
  if (scheme == "wss")
    return "https";
  return scheme;
}

}  // namespace

// Lower-cases scheme and host, since both are case-insensitive and same_origin compares them as
// plain strings.
Result<UrlOrigin> url_origin(const std::string& url) {
  UrlHandle h(curl_url());
  if (!h)
    return err("out of memory");
  if (curl_url_set(h.get(), CURLUPART_URL, url.c_str(), kParseFlags) != CURLUE_OK) {
    return err("invalid URL: " + url_for_text(url));
  }
  CurlText scheme, host, port;
  if (curl_url_get(h.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK ||
      curl_url_get(h.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK) {
    return err("URL without scheme or host: " + url_for_text(url));
  }
  UrlOrigin o;
  o.scheme = rt::ascii_lowered(scheme.p);
  o.host = rt::ascii_lowered(host.p);
  if (curl_url_get(h.get(), CURLUPART_PORT, &port.p, 0) == CURLUE_OK && port.p) {
    o.port = static_cast<std::uint16_t>(std::stoul(port.p));
  } else {
    const std::string s = canonical_scheme(o.scheme);
    if (s == "https") {
      o.port = 443;
    } else if (s == "http") {
      o.port = 80;
    } else {
      return err("URL scheme not supported: " + url_for_text(url));
    }
  }
  return o;
}

Result<std::string> resolve_location(const std::string& base, const std::string& location) {
  UrlHandle h(curl_url());
  if (!h)
    return err("out of memory");
  if (curl_url_set(h.get(), CURLUPART_URL, base.c_str(), kParseFlags) != CURLUE_OK) {
    return err("invalid URL: " + url_for_text(base));
  }
  // Setting a URL on a handle that already holds one resolves it as a relative reference.
  if (curl_url_set(h.get(), CURLUPART_URL, location.c_str(), kParseFlags) != CURLUE_OK) {
    return err("invalid redirect location: " + url_for_text(location));
  }
  CurlText out;
  if (curl_url_get(h.get(), CURLUPART_URL, &out.p, 0) != CURLUE_OK) {
    return err("invalid redirect location: " + url_for_text(location));
  }
  return std::string(out.p);
}

bool same_origin(const UrlOrigin& from, const UrlOrigin& to) {
  return canonical_scheme(from.scheme) == canonical_scheme(to.scheme) && from.host == to.host &&
         from.port == to.port;
}

}  // namespace morvalen::net

namespace morvalen::net {

Result<UrlParts> split_url(const std::string& url) {
  auto origin = url_origin(url);
  if (!origin)
    return err(std::move(origin).error());
  UrlHandle h(curl_url());
  if (!h)
    return err("out of memory");
  if (curl_url_set(h.get(), CURLUPART_URL, url.c_str(), kParseFlags) != CURLUE_OK) {
    return err("invalid URL: " + url_for_text(url));
  }
  CurlText path, query;
  // The target starts as "/" because a request line needs a path even when the URL has none.
  UrlParts parts{std::move(*origin), "/"};
  if (curl_url_get(h.get(), CURLUPART_PATH, &path.p, 0) == CURLUE_OK && path.p && *path.p) {
    parts.target = path.p;
  }
  // The query follows its "?" undecoded; a fragment is not copied, as it is not part of a request.
  if (curl_url_get(h.get(), CURLUPART_QUERY, &query.p, 0) == CURLUE_OK && query.p) {
    parts.target += "?";
    parts.target += query.p;
  }
  return parts;
}

}  // namespace morvalen::net
