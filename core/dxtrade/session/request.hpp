#pragma once
// The DXtrade request sender: every REST call goes out with the browser's fixed headers in a
// fixed order, the session's CSRF token, tracking id and cookies, through the wire log; the
// account switch; and the error of a failed log-in request.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/broker/broker_error.hpp"
#include "core/dxtrade/session/cookie_jar.hpp"
#include "platform/net/http_agent.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::dxtrade {

// The success of an operation without a value. (Result<void, E> needs a default-constructible
// error, which BrokerError is not.)
using Done = std::monostate;

// Browser header values.
inline constexpr std::string_view kContentTypeJson = "application/json; charset=UTF-8";
inline constexpr std::string_view kAcceptAny = "*/*";
inline constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.9";
inline constexpr std::string_view kAcceptEncoding = "gzip, deflate, br, zstd";
inline constexpr std::string_view kXmlHttpRequest = "XMLHttpRequest";
inline constexpr std::string_view kSecChUa =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
inline constexpr std::string_view kSecChUaMobile = "?0";
inline constexpr std::string_view kSecChUaPlatform = R"("Linux")";

// What the sender needs of a connected session; the broker and the stream thread each hold
// one (agent and jar are shared handles).
struct DxTradeSession {
  std::string base_url;  // no trailing '/'
  std::string csrf_token;
  std::string tracking_id;
  net::HttpAgent agent;
  DxTradeCookieJar cookies;
};

struct DxTradeResponse {
  std::uint16_t status = 0;
  std::string body;
};

// The 16 request headers of a REST call, in sending order.
// Merges every Set-Cookie header (name matched in any case) of a response into the map.
void merge_response_cookies(CookieMap& cookies, const net::HttpHeaders& headers);

net::HttpHeaders dxtrade_request_headers(const std::string& base_url, const std::string& csrf,
                                         const std::string& tracking_id,
                                         const std::string& cookie_header);

// Whether a request follows a redirect. Requests that act (orders, switches) refuse them: an
// answer that sends an expired session to a log-in page must not pass for success.
enum class RequestRedirects { Follow, Refuse };

// Sends one REST call (GET, POST, PUT, DELETE). Any status is a response, and its Set-Cookie
// values go into the jar; only a transport failure is an error. With Refuse, a redirect answer
// is the response.
Result<DxTradeResponse, net::HttpTransportError> dxtrade_request(
    const DxTradeSession& session, std::string_view method, const std::string& url,
    const std::string& body, RequestRedirects redirects = RequestRedirects::Follow);

// The account switch, on a map the caller holds; it follows no redirect. A refused switch (400
// or above) is written to standard error and comes back as the response, like a redirect; only
// a transport failure fails (Http).
Result<DxTradeResponse, core::BrokerError> dxtrade_post_xhr(const net::HttpAgent& agent,
                                                            const std::string& base_url,
                                                            const std::string& csrf_token,
                                                            const std::string& account_id,
                                                            CookieMap& cookies);

// Percent-encodes a URL query component (unreserved characters stay).
std::string percent_encode_component(std::string_view text);

// Http with the transport error's own text.
core::BrokerError http_error_from_response(const net::HttpTransportError& error);
// Http with "HTTP {status} from {final url}: {body}"; Set-Cookie values are not merged.
core::BrokerError http_error_from_response(const net::HttpResponse& response);

}  // namespace morvalen::dxtrade
