/*
 * Sends the session's calls and folds the cookies of each response back into the map that the next
 * call reads. Both senders take the same path: build the header list, log a masked copy, send,
 * read the response through the wire log, then merge its cookies. They differ in the cookie map:
 * the general sender locks the shared jar itself, while the account switch works on a map its
 * caller holds. HTTP statuses are left for the caller to judge.
 */
#include "core/dxtrade/session/request.hpp"

#include <algorithm>

#include "core/dxtrade/session/wire_log.hpp"
#include "platform/rt/ascii.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::dxtrade {
namespace {

bool is_set_cookie(std::string_view name) {
  return rt::iequals(name, "set-cookie");
}

// The copy handed to the wire log: the same pairs with the two secrets masked.
net::HttpHeaders for_log(net::HttpHeaders headers) {
  // Names are compared exactly, which works because the builder below spells them this way; a
  // header renamed there must be renamed here too, or its value would reach the log.
  for (auto& [name, value] : headers) {
    if (name == "Cookie" || name == "X-CSRF-Token")
      value = std::string(kWireMask);
  }
  return headers;
}

}  // namespace

void merge_response_cookies(CookieMap& cookies, const net::HttpHeaders& headers) {
  // The headers are a list of pairs, so several Set-Cookie entries are taken in order, and the
  // last one for a name wins.
  for (const auto& [name, value] : headers) {
    if (is_set_cookie(name))
      merge_set_cookie(cookies, value);
  }
}

net::HttpHeaders dxtrade_request_headers(const std::string& base_url, const std::string& csrf,
                                         const std::string& tracking_id,
                                         const std::string& cookie_header) {
  // Empty arguments still produce their headers, with empty values; callers that must leave one
  // out erase it by name from the result.
  return {
      {"Content-Type", std::string(kContentTypeJson)},
      {"Accept", std::string(kAcceptAny)},
      {"Accept-Language", std::string(kAcceptLanguage)},
      {"Accept-Encoding", std::string(kAcceptEncoding)},
      {"X-Requested-With", std::string(kXmlHttpRequest)},
      {"X-CSRF-Token", csrf},
      {"X-Atmosphere-tracking-id", tracking_id},
      {"Sec-CH-UA", std::string(kSecChUa)},
      {"Sec-CH-UA-Mobile", std::string(kSecChUaMobile)},
      {"Sec-CH-UA-Platform", std::string(kSecChUaPlatform)},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", base_url},
      {"Referer", base_url + "/"},
      {"Cookie", cookie_header},
  };
}

Result<DxTradeResponse, net::HttpTransportError> dxtrade_request(const DxTradeSession& session,
                                                                 std::string_view method,
                                                                 const std::string& url,
                                                                 const std::string& body,
                                                                 RequestRedirects redirects) {
  // The guard is a temporary that dies at the end of this statement, so the jar isn't locked
  // during the network call and other threads can go on using it.
  const std::string cookie = build_cookie_header(*session.cookies.lock());
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = url;
  request.headers =
      dxtrade_request_headers(session.base_url, session.csrf_token, session.tracking_id, cookie);
  const bool carries_body = method != "GET" && method != "DELETE";
  log_http_request(method, url, for_log(request.headers),
                   body.empty() ? std::nullopt : std::optional<std::string_view>(body));
  // A POST or PUT with an empty text still gets a body, of length zero, while GET and DELETE leave
  // it unset.
  if (carries_body)
    request.body = body;
  request.follow_redirects = redirects == RequestRedirects::Follow;

  auto sent = session.agent.send(request);
  // On a transport failure the jar is left untouched.
  if (!sent)
    return err(std::move(sent).error());
  auto response = read_http_response_logged(std::move(*sent));
  // Locks a second time, and other calls may have changed the map since the header was built.
  // Merging, rather than replacing the map, keeps their cookies.
  merge_response_cookies(*session.cookies.lock(), response.headers);
  return DxTradeResponse{response.status, std::move(response.body)};
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Plain char may be signed, and a byte such as 0xC3 would then give a negative index below. As
    // unsigned it splits into 12 and 3, written "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (rt::ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      // Encoding goes byte by byte, so a UTF-8 "é" becomes "%C3%A9", and a blank becomes "%20",
      // not '+'.
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Result<DxTradeResponse, core::BrokerError> dxtrade_post_xhr(const net::HttpAgent& agent,
                                                            const std::string& base_url,
                                                            const std::string& csrf_token,
                                                            const std::string& account_id,
                                                            CookieMap& cookies) {
  const std::string url =
      base_url + "/api/accounts/switch?accountId=" + percent_encode_component(account_id);
  net::HttpHeaders headers =
      dxtrade_request_headers(base_url, csrf_token, "", build_cookie_header(cookies));
  // The switch has no tracking id to send, so its empty header is taken out, leaving 15 in their
  // order.
  headers.erase(std::remove_if(
                    headers.begin(), headers.end(),
                    [](const net::HttpHeader& h) { return h.first == "X-Atmosphere-tracking-id"; }),
                headers.end());
  log_http_request("POST", url, for_log(headers), std::nullopt);
  // There is no body, as the account id travels in the query.
  auto sent = agent.send({"POST", url, headers, std::nullopt, /*follow_redirects=*/false});
  if (!sent)
    return err(core::BrokerError::http(sent.error().text));
  auto response = read_http_response_logged(std::move(*sent));
  // Merged before the status is looked at, so a refused switch also updates the caller's cookies.
  merge_response_cookies(cookies, response.headers);
  if (response.status >= 400) {
    rt::stderr_line("[auth] switch_account got " + std::to_string(response.status) +
                    " for account " + account_id + ": " + response.body);
  }
  return DxTradeResponse{response.status, std::move(response.body)};
}

core::BrokerError http_error_from_response(const net::HttpTransportError& error) {
  return core::BrokerError::http(error.text);
}

core::BrokerError http_error_from_response(const net::HttpResponse& response) {
  // A body that isn't UTF-8 is left out of the error text, which then ends after the colon and
  // blank.
  const std::string body = is_utf8_text(response.body) ? response.body : std::string();
  return core::BrokerError::http("HTTP " + std::to_string(response.status) + " from " +
                                 response.url + ": " + body);
}

}  // namespace morvalen::dxtrade
