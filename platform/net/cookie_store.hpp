#pragma once
// CookieStore: the HTTP agent's own cookies, kept by the usual rules (domain and host-only,
// path, expiry with Max-Age before Expires, Secure) and sent back as one Cookie line.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/url_origin.hpp"

namespace morvalen::net {

struct StoredCookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, no leading dot
  bool host_only = true;
  std::string path;
  bool secure = false;
  std::optional<std::chrono::system_clock::time_point> expires;  // none: for the session
  std::uint64_t created = 0;                                     // order of creation
};

// When a cookie expiry date reads (the forms of RFC 6265's date rule); nothing when it doesn't.
std::optional<std::chrono::system_clock::time_point> parse_cookie_date(std::string_view text);

class CookieStore {
 public:
  using Clock = std::chrono::system_clock;

  // Takes one Set-Cookie value received from the URL; a value the rules refuse is ignored.
  void receive(const UrlParts& from, std::string_view set_cookie, Clock::time_point now);
  // The Cookie line's value for a request to the URL ("a=1; b=2"), empty when none apply.
  std::string header_for(const UrlParts& to, Clock::time_point now) const;
  void clear();
  std::vector<StoredCookie> cookies() const;

 private:
  mutable std::mutex mu_;
  std::vector<StoredCookie> cookies_;
  std::uint64_t next_ = 0;
};

}  // namespace morvalen::net
