/*
 * Logs in with two requests that share the caller's cookie map. The page fetch comes first and
 * fills the map, so that the POST can send those cookies back; the POST's own reply cookies are
 * merged as well. Transport failures and statuses of 400 or above become Http errors, while a
 * reply that can't be parsed or doesn't confirm success becomes a login error.
 */
#include "core/dxtrade/session/login.hpp"

#include <algorithm>
#include <cctype>

#include "core/dxtrade/session/csrf.hpp"
#include "core/dxtrade/session/indented_json.hpp"
#include "core/dxtrade/session/request.hpp"
#include "core/dxtrade/session/wire_log.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/json/text_parser.hpp"

namespace morvalen::dxtrade {
namespace {

// Works on its own copy, so the headers that are sent keep the real cookies. The name is compared
// exactly, in the spelling that the header builder uses.
net::HttpHeaders mask_cookie(net::HttpHeaders headers) {
  for (auto& [name, value] : headers) {
    if (name == "Cookie")
      value = std::string(kWireMask);
  }
  return headers;
}

}  // namespace

net::HttpHeaders login_page_headers() {
  return {
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/"
       "apng,*/*;q=0.8"},
      {"Accept-Language", std::string(kAcceptLanguage)},
      {"Accept-Encoding", std::string(kAcceptEncoding)},
      {"Sec-CH-UA", std::string(kSecChUa)},
      {"Sec-CH-UA-Mobile", std::string(kSecChUaMobile)},
      {"Sec-CH-UA-Platform", std::string(kSecChUaPlatform)},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
}

net::HttpHeaders login_headers(const std::string& base_url, const std::string& cookie_header) {
  net::HttpHeaders headers = dxtrade_request_headers(base_url, "", "", cookie_header);
  // Neither a token nor a tracking id is passed above, and the builder would still send both
  // headers with empty values. remove_if keeps the order of the remaining 14.
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [](const net::HttpHeader& h) {
                                 return h.first == "X-CSRF-Token" ||
                                        h.first == "X-Atmosphere-tracking-id";
                               }),
                headers.end());
  return headers;
}

std::string login_request_body(const std::string& username, const std::string& password) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("password");
  w.string(password);
  w.key("username");
  w.string(username);
  w.end_object();
  return out;
}

Result<std::string, core::BrokerError> dxtrade_fetch_login_page(const net::HttpAgent& agent,
                                                                const std::string& base_url,
                                                                CookieMap& cookies) {
  const net::HttpHeaders headers = login_page_headers();
  log_http_request("GET", base_url, headers, std::nullopt);
  auto sent = agent.send({"GET", base_url, headers, std::nullopt});
  if (!sent)
    return err(http_error_from_response(sent.error()));
  // This return comes before the merge, so a refused page leaves the cookie map as it was.
  if (sent->status >= 400)
    return err(http_error_from_response(*sent));
  // The response is moved from here, so its status has to be checked beforehand.
  auto page = read_http_response_logged(std::move(*sent));
  merge_response_cookies(cookies, page.headers);
  // A page without a token is still a success, with an empty text; the caller has to check for
  // that.
  return find_csrf_token(page.body);
}

Result<Done, core::BrokerError> dxtrade_login(const net::HttpAgent& agent,
                                              const std::string& base_url,
                                              const std::string& username,
                                              const std::string& password, CookieMap& cookies) {
  const std::string url = base_url + "/api/auth/login";
  const std::string body = login_request_body(username, password);
  // The Cookie header is fixed here, from the map as it stands before the POST.
  const net::HttpHeaders headers = login_headers(base_url, build_cookie_header(cookies));
  // The log's copy: Cookie masked here, the password by the wire log itself.
  log_http_request("POST", url, mask_cookie(headers), body);
  auto sent = agent.send({"POST", url, headers, body});
  if (!sent)
    return err(http_error_from_response(sent.error()));
  if (sent->status >= 400)
    return err(http_error_from_response(*sent));
  auto reply = read_http_response_logged(std::move(*sent));
  // Merging before the body is judged means that cookies of a reply that turns out to be a failed
  // log-in stay in the map.
  merge_response_cookies(cookies, reply.headers);

  auto parsed = json::parse_json_text(reply.body);
  if (!parsed) {
    return err(core::BrokerError::login("Failed to parse login response: " + parsed.error()));
  }
  const nlohmann::json& doc = *parsed;
  // Each step checks the type and the key before indexing, because operator[] on a const JSON
  // object requires the key to exist. A missing level gives a null pointer, which falls through to
  // the error below.
  const auto* info = doc.is_object() && doc.contains("loginInfoTO") ? &doc["loginInfoTO"] : nullptr;
  const auto* ok =
      info && info->is_object() && info->contains("successful") ? &(*info)["successful"] : nullptr;
  // Only the JSON boolean true passes; 1 or "true" counts as a failure. The type is checked first
  // because get<bool> throws on other types.
  if (ok && ok->is_boolean() && ok->get<bool>())
    return Done{};
  return err(core::BrokerError::login("Login failed: " + write_indented_json(doc)));
}

}  // namespace morvalen::dxtrade
