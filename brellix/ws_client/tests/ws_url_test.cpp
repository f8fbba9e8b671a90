/*
 * Checks the URL handling of the WebSocket client without opening a connection: adding the key to
 * the query, masking it, and splitting or refusing a URL.
 */
#include <gtest/gtest.h>

#include "brellix/ws_client/ws_url.hpp"

namespace brellix {
namespace {

TEST(WsUrl, KeyGoesIntoTheQueryEncoded) {
  EXPECT_EQ(ws_connection_url("wss://h/api/ws/l2", std::nullopt), "wss://h/api/ws/l2");
  EXPECT_EQ(ws_connection_url("wss://h/api/ws/l2", "k1"), "wss://h/api/ws/l2?api_key=k1");
  EXPECT_EQ(ws_connection_url("wss://h/x?a=1", "k1"), "wss://h/x?a=1&api_key=k1");
  // An empty key still adds the parameter, unlike no key at all, which leaves the URL unchanged.
  EXPECT_EQ(ws_connection_url("wss://h/x", ""), "wss://h/x?api_key=");
  // Unencoded, the ampersand would end the value after "a".
  EXPECT_EQ(ws_connection_url("wss://h/x", "a&b=c d"), "wss://h/x?api_key=a%26b%3Dc%20d");
}

TEST(WsUrl, MaskHidesEveryKeyValue) {
  EXPECT_EQ(masked_ws_url("wss://h/x?api_key=abc"), "wss://h/x?api_key=***");
  EXPECT_EQ(masked_ws_url("wss://h/x?a=1&api_key=abc&b=2"), "wss://h/x?a=1&api_key=***&b=2");
  // The parameter name has to match in full; one that merely ends in api_key stays readable.
  EXPECT_EQ(masked_ws_url("wss://h/x?my_api_key=1"), "wss://h/x?my_api_key=1");
}

TEST(WsUrl, Parts) {
  const struct {
    const char* url;
    const char* expect;  // "tls|host|port|target" or the error
  } cases[] = {
      {"wss://depth.example/api/ws/l2", "1|depth.example|443|/api/ws/l2"},
      {"ws://127.0.0.1:8080/x?api_key=k", "0|127.0.0.1|8080|/x?api_key=k"},
      {"ws://[::1]:9000", "0|::1|9000|/"},
      {"wss://h?x=1", "1|h|443|/?x=1"},
      {"http://h/x", "unsupported URL scheme: http"},
      {"ws:///x", "URL has no host: ws:///x"},
      {"ws://h:99999/x", "Invalid port"},
      {"ws://user:pw@h/x", "URL must not hold credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = parse_ws_url(c.url);
    std::string got =
        r ? std::string(r->tls ? "1" : "0") + "|" + r->host + "|" + r->port + "|" + r->target
          : r.error();
    EXPECT_EQ(got, c.expect);
  }
  EXPECT_TRUE(is_loopback_host("127.0.0.1"));
  EXPECT_TRUE(is_loopback_host("::1"));
  EXPECT_TRUE(is_loopback_host("localhost"));
  EXPECT_FALSE(is_loopback_host("192.0.2.1"));
  EXPECT_FALSE(is_loopback_host("depth.example"));
}

}  // namespace
}  // namespace brellix
