/*
 * Handles the service URL as plain text, without a general URL library. The key is percent-encoded
 * when it is appended, so masking can rely on "&" or "#" to end its value. Parsing accepts the two
 * WebSocket schemes, fills in default ports and returns errors as values that may quote the URL,
 * so callers mask them before logging.
 */
#include "brellix/ws_client/ws_url.hpp"

#include <boost/asio/ip/address.hpp>

#include <charconv>

namespace brellix {

using morvalen::err;

namespace {

// Keeps the characters RFC 3986 calls unreserved and writes every other byte as "%" and two hex
// digits: "/" is 0x2F, so 2 and 15 give "%2F". The loop variable is unsigned because a negative
// char would index outside kHex.
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string ws_connection_url(std::string_view url, const std::optional<std::string>& api_key) {
  std::string out(url);
  if (!api_key)
    return out;
  out += url.find('?') == std::string_view::npos ? "?api_key=" : "&api_key=";
  out += percent_encode(*api_key);
  return out;
}

std::string masked_ws_url(std::string_view url) {
  std::string out(url);
  for (std::size_t at = 0;;) {
    std::size_t q = out.find("api_key=", at);
    if (q == std::string::npos)
      return out;
    // Only a whole parameter name counts, at the start of the text or after "?" or "&";
    // "my_api_key=x" stays as it is.
    if (q > 0 && out[q - 1] != '?' && out[q - 1] != '&') {
      at = q + 1;
      continue;
    }
    // Skips the 8 characters of "api_key=". In "?api_key=ab&x=1" q is 1, v is 9 and end is 11; the
    // search goes on at 12, behind the three stars.
    std::size_t v = q + 8;
    std::size_t end = out.find_first_of("&#", v);
    if (end == std::string::npos)
      end = out.size();
    out.replace(v, end - v, "***");
    at = v + 3;
  }
}

morvalen::Result<WsUrlParts> parse_ws_url(std::string_view url) {
  WsUrlParts p;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    p.tls = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    auto colon = url.find(':');
    return err("unsupported URL scheme: " +
               std::string(colon == std::string_view::npos ? url : url.substr(0, colon)));
  }
  std::size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view tail = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (auto hash = tail.find('#'); hash != std::string_view::npos)
    tail = tail.substr(0, hash);
  // The fragment was cut off above since it is not sent to a server. A query without a path gets
  // its slash: "?a=1" becomes "/?a=1".
  p.target = tail.empty() || tail[0] != '/' ? "/" + std::string(tail) : std::string(tail);
  if (authority.find('@') != std::string_view::npos)
    return err("URL must not hold credentials");
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos)
      return err("URL has no host: " + std::string(url));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':')
        return err("URL has no host: " + std::string(url));
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty())
    return err("URL has no host: " + std::string(url));
  p.host = std::string(host);
  // Also reached for a bare colon, as in "localhost:", which then means the default port.
  if (port.empty()) {
    p.port = p.tls ? "443" : "80";
  } else {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    // The number must use up the whole text and lie in 1 to 65535, so "80x", "0" and "65536" are
    // refused.
    if (ec != std::errc() || end != port.data() + port.size() || v == 0 || v > 65535)
      return err("Invalid port");
    p.port = std::string(port);
  }
  return p;
}

// Names are not resolved: apart from the exact text "localhost", only an address literal in the
// loopback range counts. connection_cycle relies on this before it sends a key over plain ws.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost")
    return true;
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && a.is_loopback();
}

}  // namespace brellix
