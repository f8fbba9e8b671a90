/*
 * Carries cookies from responses to requests: each Set-Cookie value is merged into a name to value
 * map, and the whole map is later written out as one Cookie header text. These functions take no
 * lock, so a caller with a shared jar must keep its guard alive while passing the map.
 */
#include "core/dxtrade/session/cookie_jar.hpp"

namespace morvalen::dxtrade {
namespace {

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && space(s.back()))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string build_cookie_header(const CookieMap& cookies) {
  std::string out;
  for (const auto& [name, value] : cookies) {
    if (!out.empty())
      out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

void merge_set_cookie(CookieMap& cookies, std::string_view set_cookie) {
  const std::string_view first = set_cookie.substr(0, set_cookie.find(';'));
  const auto eq = first.find('=');
  if (eq == std::string_view::npos)
    return;
  // Splitting at the first '=' keeps later ones in the value: "tok=a=b==" stores "a=b==" under
  // "tok". An existing name is overwritten.
  cookies.insert_or_assign(std::string(trim(first.substr(0, eq))),
                           std::string(trim(first.substr(eq + 1))));
}

std::vector<std::string_view> cookie_names(std::string_view cookie_header) {
  std::vector<std::string_view> names;
  for (;;) {
    // Only ';' plus a blank separates entries, so "a=1;b=2" is one entry, named "a".
    const auto sep = cookie_header.find("; ");
    const std::string_view entry = cookie_header.substr(0, sep);
    names.push_back(entry.substr(0, entry.find('=')));
    if (sep == std::string_view::npos)
      break;
    cookie_header.remove_prefix(sep + 2);
  }
  return names;
}

}  // namespace morvalen::dxtrade
