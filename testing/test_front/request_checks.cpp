/*
 * Decides whether a request may be served, from its Host, Origin and token, with small parsers for
 * query strings and cookies. refuse_reason() ties them together and returns the first reason
 * found, or an empty string to admit.
 */
#include "testing/test_front/request_checks.hpp"

namespace morvalen::testing {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Turns "%41+b" into "A b". A '%' without two hex digits after it, as in "%4" or "%zz", is kept as
// it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex_digit(s[i + 1]), l = hex_digit(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i] == '+' ? ' ' : s[i];
  }
  return out;
}

}  // namespace

// The first match wins: "/a?x=1&x=2#t" gives "1" for x. A missing name and an empty value both
// give "".
std::string query_value(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos)
    return "";
  std::string_view rest = target.substr(q + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    // The pair is split before decoding, so an encoded '=' or '&' stays part of its name or value.
    if (percent_decode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos)
      break;
    rest = rest.substr(amp + 1);
  }
  return "";
}

// Names and values are compared and returned without percent-decoding; "a=1; b=2" gives "2" for b
// once the space is skipped.
std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ')
      part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name)
      return std::string(part.substr(eq + 1));
    if (semi == std::string_view::npos)
      break;
    header = header.substr(semi + 1);
  }
  return "";
}

// Gathers differences over the whole of a instead of stopping at the first, so the time doesn't
// tell where they begin. Unequal lengths start with diff at 1 and can't match.
bool same_secret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

std::string refuse_reason(const Admission& a, std::string_view host, std::string_view origin,
                          std::string_view target, std::string_view cookie, bool origin_required) {
  if (host != a.expected_host)
    return "foreign Host";
  if (origin_required && origin.empty())
    return "missing Origin";
  if (!origin.empty() && origin != a.expected_origin)
    return "foreign Origin";
  std::string from_query = query_value(target, "token");
  std::string from_cookie = cookie_value(cookie, kTokenCookie);
  // Either source is enough: the query on the first load, the cookie afterwards.
  if (!(same_secret(from_query, a.token) || same_secret(from_cookie, a.token)))
    return "missing or wrong token";
  return "";
}

}  // namespace morvalen::testing
