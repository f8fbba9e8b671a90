#pragma once
// The loopback front's admission rules, apart from the sockets: a request must name our own
// host and port, come from our own origin when it names one, and carry the run's token in the
// query or in the cookie the front set.

#include <string>
#include <string_view>

namespace morvalen::testing {

struct Admission {
  std::string expected_host;    // "127.0.0.1:<port>"
  std::string expected_origin;  // "http://127.0.0.1:<port>"
  std::string token;
};

// The value of `name` in a query text ("a=1&token=x"), percent-decoded; empty when absent.
std::string query_value(std::string_view target, std::string_view name);

// The value of cookie `name` in a Cookie header; empty when absent.
std::string cookie_value(std::string_view header, std::string_view name);

// Compares in time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

// Empty when admitted, else the reason. `origin_required` for WebSocket upgrades.
std::string refuse_reason(const Admission& a, std::string_view host, std::string_view origin,
                          std::string_view target, std::string_view cookie, bool origin_required);

inline constexpr const char* kTokenCookie = "morvalen_token";

}  // namespace morvalen::testing
