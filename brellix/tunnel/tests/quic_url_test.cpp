/*
 * Feeds a table of URLs to parse_quic_url and flattens each outcome to one string, so that parsed
 * parts and error texts are compared in the same column. Names are never resolved, so no DNS is
 * needed.
 */
#include <gtest/gtest.h>

#include "brellix/tunnel/quic_url.hpp"

namespace brellix {
namespace {

TEST(QuicUrl, LiteralsNamesAndErrors) {
  const struct {
    const char* url;
    const char* expect;  // "host|port|literal" or the error text
  } cases[] = {
      {"quic://127.0.0.1:4433", "127.0.0.1|4433|literal"},
      {"quic://[::1]:443", "::1|443|literal"},
      {"quic://depth.example:4433", "depth.example|4433|name"},
      {"QUIC://127.0.0.1:4433", "QUIC URL must start with quic://"},
      {"https://x:1", "QUIC URL must start with quic://"},
      {"quic://depth.example", "QUIC URL must include port: depth.example"},
      {"quic://h:65536", "Invalid port '65536': number too large to fit in target type"},
      {"quic://h:4a", "Invalid port '4a': invalid digit found in string"},
      {"quic://h:", "Invalid port '': cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = parse_quic_url(c.url);
    // The last field shows which branch parsed the URL; the host of "[::1]" comes back without its
    // brackets.
    std::string got =
        r ? r->host + "|" + std::to_string(r->port) + "|" + (r->literal ? "literal" : "name")
          : r.error();
    EXPECT_EQ(got, c.expect);
  }
}

}  // namespace
}  // namespace brellix
