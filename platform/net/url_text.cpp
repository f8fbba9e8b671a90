// Masking of secret-looking query values in URLs shown to people.

#include "platform/net/url_text.hpp"

#include "platform/rt/ascii.hpp"

namespace morvalen::net {

namespace {

// Looks for the words anywhere in the lower-cased name, so "apiKey" and "access_token" match. A
// harmless name that happens to contain one, such as "monkey", matches as well; masking too much
// costs only detail in a message.
bool names_a_secret(std::string_view name) {
  const std::string lower = rt::ascii_lowered(name);
  for (std::string_view word : {"key", "token", "secret", "pass", "auth", "sig", "session"}) {
    if (lower.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string url_for_text(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) {
    return std::string(url);
  }
  // Searched from the "?" on, so the fragment is kept out of the last pair and copied unchanged at
  // the end.
  const auto hash = url.find('#', q);
  const auto query_end = hash == std::string_view::npos ? url.size() : hash;
  std::string out(url.substr(0, q + 1));
  std::string_view query = url.substr(q + 1, query_end - q - 1);
  for (bool first = true;; first = false) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!first) {
      out += '&';
    }
    const auto eq = pair.find('=');
    // A pair without "=" or with an empty value has nothing to hide and is copied as it is. For
    // "sig=abc&&x=" the result is "sig=***&&x=", empty pair included.
    if (eq != std::string_view::npos && eq + 1 < pair.size() &&
        names_a_secret(pair.substr(0, eq))) {
      out += pair.substr(0, eq + 1);
      out += kMaskedQueryValue;
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) {
      break;
    }
    query.remove_prefix(amp + 1);
  }
  out += url.substr(query_end);
  return out;
}

}  // namespace morvalen::net
