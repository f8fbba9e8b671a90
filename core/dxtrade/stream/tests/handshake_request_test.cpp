/*
 * Checks the text of the WebSocket upgrade request without opening a connection. One test builds
 * requests from several base addresses and compares URL and headers; the other checks what the log
 * form of headers hides.
 */
#include <gtest/gtest.h>

#include "core/dxtrade/session/wire_log.hpp"
#include "core/dxtrade/stream/handshake.hpp"

namespace morvalen::dxtrade {
namespace {

// The fixed tail of the query, which follows the tracking id in each expected URL.
const std::string kParams =
    "&X-Atmosphere-Framework=2.3.2-javascript&X-Atmosphere-Transport=websocket"
    "&X-Atmosphere-TrackMessageSize=true&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8"
    "&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";

TEST(HandshakeRequest, UrlHostAndHeadersInOrder) {
  struct Case {
    std::string base;
    std::optional<std::string> tracking;
    std::string url;
    std::string host;
  };
  // Covers the scheme mapping (https to wss, http to ws), a missing tracking id sent as 0, and a
  // base without a scheme, which stays as it is with the text before the slash as host.
  const Case cases[] = {
      {"https://h.example:8443/p", std::nullopt,
       "wss://h.example:8443/p/client/connector?X-Atmosphere-tracking-id=0" + kParams,
       "h.example:8443"},
      {"http://127.0.0.1:81", "tid-1",
       "ws://127.0.0.1:81/client/connector?X-Atmosphere-tracking-id=tid-1" + kParams,
       "127.0.0.1:81"},
      {"h.example/x", std::nullopt,
       "h.example/x/client/connector?X-Atmosphere-tracking-id=0" + kParams, "h.example"},
  };
  for (const auto& c : cases) {
    const auto request = build_handshake_request(c.base, "a=1; b=2", c.tracking);
    EXPECT_EQ(request.url, c.url);
    // Host drops the path, while Origin repeats the base unchanged, path included.
    const net::HttpHeaders expected = {{"Host", c.host},         {"Cookie", "a=1; b=2"},
                                       {"Origin", c.base},       {"Connection", "Upgrade"},
                                       {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
                                       {"Sec-WebSocket-Key", ""}};
    EXPECT_EQ(request.headers, expected) << c.base;
  }
}

TEST(HandshakeRequest, LoggedHeadersMaskCookiesAndBinary) {
  // The lower-case set-cookie must be masked like Cookie, and a value with bytes outside ASCII
  // must show as <binary>.
  const net::HttpHeaders headers = {{"Host", "h:1"},
                                    {"Cookie", "sid=secret"},
                                    {"set-cookie", "sid=other"},
                                    {"X-Odd", "caf\xc3\xa9"},
                                    {"Empty", ""}};
  EXPECT_EQ(format_handshake_headers(headers), "Host=h:1, Cookie=" + std::string(kWireMask) +
                                                   ", set-cookie=" + std::string(kWireMask) +
                                                   ", X-Odd=<binary>, Empty=");
}

}  // namespace
}  // namespace morvalen::dxtrade
