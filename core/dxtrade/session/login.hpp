#pragma once
// The fresh DXtrade log-in: the log-in page as a browser navigation (first cookies, CSRF
// token), then the JSON log-in POST. Both fill the caller's cookie map.

#include <string>

#include "core/broker/broker_error.hpp"
#include "core/dxtrade/session/cookie_jar.hpp"
#include "core/dxtrade/session/request.hpp"
#include "platform/net/http_agent.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::dxtrade {

// The 11 page-navigation headers, in sending order.
net::HttpHeaders login_page_headers();
// The 14 headers of the log-in POST, in sending order.
net::HttpHeaders login_headers(const std::string& base_url, const std::string& cookie_header);
// {"password":..,"username":..}, compact.
std::string login_request_body(const std::string& username, const std::string& password);

// GETs the page at the base URL; returns its CSRF token (possibly empty).
Result<std::string, core::BrokerError> dxtrade_fetch_login_page(const net::HttpAgent& agent,
                                                                const std::string& base_url,
                                                                CookieMap& cookies);

// POSTs the credentials to /api/auth/login; success when /loginInfoTO/successful is true.
Result<Done, core::BrokerError> dxtrade_login(const net::HttpAgent& agent,
                                              const std::string& base_url,
                                              const std::string& username,
                                              const std::string& password, CookieMap& cookies);

}  // namespace morvalen::dxtrade
