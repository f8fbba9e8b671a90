#include "brellix/tunnel/quic_url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>

namespace brellix {

namespace asio = boost::asio;
using morvalen::err;
using morvalen::Result;
using udp = asio::ip::udp;

namespace {

constexpr std::string_view kPrefix = "quic://";

// Parses into a wider integer so that 65536 is rejected instead of wrapping to 0 in the cast. The
// end check rejects "4a", where from_chars stops after the 4. Port 0 passes.
std::optional<std::uint16_t> parse_port_digits(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  unsigned value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size() || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A socket-address literal: a.b.c.d:port or [v6]:port.
std::optional<udp::endpoint> address_literal(std::string_view rest) {
  std::string_view addr, port;
  if (rest.starts_with('[')) {
    // For "[::1]:443" the "]:" is found at 4, giving "::1" from the three characters after the
    // bracket and "443" from position 6.
    auto close = rest.find("]:");
    if (close == std::string_view::npos)
      return std::nullopt;
    addr = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
    boost::system::error_code ec;
    auto a = asio::ip::make_address_v6(std::string(addr), ec);
    auto p = parse_port_digits(port);
    if (ec || !p)
      return std::nullopt;
    return udp::endpoint(a, *p);
  }
  // No result here means "not a literal" and is no error yet: a host name fails the IPv4 parse
  // below and is then handled as a name by parse_quic_url.
  auto colon = rest.rfind(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  addr = rest.substr(0, colon);
  port = rest.substr(colon + 1);
  boost::system::error_code ec;
  auto a = asio::ip::make_address_v4(std::string(addr), ec);
  auto p = parse_port_digits(port);
  if (ec || !p)
    return std::nullopt;
  return udp::endpoint(a, *p);
}

// Expects text that parse_port_digits has rejected: once empty text and non-digits are ruled out,
// only a too large value is left. "99999x" therefore reports the digit, not the size.
std::string port_error(std::string_view text) {
  if (text.empty())
    return "cannot parse integer from empty string";
  for (char c : text)
    if (c < '0' || c > '9')
      return "invalid digit found in string";
  return "number too large to fit in target type";
}

}  // namespace

Result<QuicUrlParts> parse_quic_url(std::string_view url) {
  if (!url.starts_with(kPrefix))
    return err("QUIC URL must start with quic://");
  std::string_view rest = url.substr(kPrefix.size());
  QuicUrlParts parts;
  if (auto lit = address_literal(rest)) {
    parts.literal = *lit;
    // The text is rebuilt from the parsed address, so "[0:0:0:0:0:0:0:1]:443" gives the host
    // "::1".
    parts.host = lit->address().to_string();
    parts.port = lit->port();
    return parts;
  }
  auto colon = rest.rfind(':');
  if (colon == std::string_view::npos)
    return err("QUIC URL must include port: " + std::string(rest));
  std::string_view port = rest.substr(colon + 1);
  auto p = parse_port_digits(port);
  if (!p)
    return err("Invalid port '" + std::string(port) + "': " + port_error(port));
  parts.host = std::string(rest.substr(0, colon));
  parts.port = *p;
  return parts;
}

// The URL is taken by value because the coroutine body starts only when awaited, by when a
// caller's temporary string could be gone.
asio::awaitable<Result<QuicTarget>> resolve_quic_url(std::string url) {
  auto parts = parse_quic_url(url);
  if (!parts)
    co_return err(std::move(parts).error());
  if (parts->literal)
    co_return QuicTarget{*parts->literal, parts->literal->address().to_string()};
  udp::resolver resolver(co_await asio::this_coro::executor);
  // as_tuple hands the resolver's error back as a value, so a failed lookup becomes a Result error
  // and not an exception.
  auto [ec, results] = co_await resolver.async_resolve(parts->host, std::to_string(parts->port),
                                                       asio::as_tuple(asio::use_awaitable));
  if (ec)
    co_return err("DNS resolution failed for '" + parts->host + "': " + ec.message());
  if (results.empty())
    co_return err("No addresses found for '" + parts->host + "'");
  co_return QuicTarget{results.begin()->endpoint(), parts->host};
}

std::string endpoint_text(const udp::endpoint& ep) {
  if (ep.address().is_v6())
    return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace brellix
