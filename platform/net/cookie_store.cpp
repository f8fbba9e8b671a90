// The agent's cookie rules, after RFC 6265: storage (section 5.3) and retrieval (5.4).

#include "platform/net/cookie_store.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

#include "platform/rt/ascii.hpp"

namespace morvalen::net {

namespace {

using rt::iequals;

// Cuts spaces and tabs only. The result is a view into the text behind `s` and must not outlive
// it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Drops the query: "/a/b?x=1" gives "/a/b", and "?x=1", with nothing left, gives "/".
std::string_view path_of(const UrlParts& url) {
  std::string_view t = url.target;
  t = t.substr(0, t.find('?'));
  return t.empty() ? std::string_view("/") : t;
}

// The directory of the request path: the default path of a cookie without its own.
std::string default_path(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return "/";
  }
  const auto slash = path.rfind('/');
  // "/a/b" gives "/a". In "/a" the only slash is the first, and cutting there would leave an empty
  // path.
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

bool is_ip_literal(std::string_view host) {
  if (host.find(':') != std::string_view::npos || host.starts_with('[')) {
    return true;
  }
  return !host.empty() &&
         std::all_of(host.begin(), host.end(), [](char c) { return is_digit(c) || c == '.'; });
}

bool domain_match(std::string_view host, std::string_view domain) {
  if (host == domain) {
    return true;
  }
  // The dot test lets "a.example.com" match "example.com" but keeps "badexample.com" out. The size
  // test must come before it, as it keeps the index in range.
  return !is_ip_literal(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool path_match(std::string_view request, std::string_view cookie) {
  if (request == cookie) {
    return true;
  }
  // A request that starts with the cookie path without being equal is longer, so the index is in
  // range. "/docs" covers "/docs/a" but not "/docsx". `back()` needs a non-empty cookie path;
  // `receive` stores only paths that begin with '/'.
  return request.starts_with(cookie) && (cookie.back() == '/' || request[cookie.size()] == '/');
}

bool secure_scheme(const UrlOrigin& o) {
  return o.scheme == "https" || o.scheme == "wss";
}

// A cookie without an expiry time does not expire here; one whose time equals `now` already has.
bool expired(const StoredCookie& c, CookieStore::Clock::time_point now) {
  return c.expires && *c.expires <= now;
}

// Splits at ';' into trimmed pieces.
std::vector<std::string_view> pieces(std::string_view s) {
  // The pieces are views into `s`. Even empty text yields one piece, so `receive` can read
  // `parts[0]` unchecked.
  std::vector<std::string_view> out;
  for (;;) {
    const auto semi = s.find(';');
    out.push_back(trim(s.substr(0, semi)));
    if (semi == std::string_view::npos) {
      return out;
    }
    s.remove_prefix(semi + 1);
  }
}

std::optional<int> month_of(std::string_view token) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) {
    return std::nullopt;
  }
  for (int m = 0; m < 12; ++m) {
    // Three letters decide, in either case: "November" gives 10, counted from 0 as `tm_mon`
    // expects.
    if (iequals(token.substr(0, 3), kMonths[m])) {
      return m;
    }
  }
  return std::nullopt;
}

bool is_delimiter(char c) {
  // The colon, 0x3a, lies outside the ranges, so "08:49:37" stays one token. The cast keeps bytes
  // above 0x7f from turning negative where char is signed.
  const auto u = static_cast<unsigned char>(c);
  return u == 0x09 || (u >= 0x20 && u <= 0x2f) || (u >= 0x3b && u <= 0x40) ||
         (u >= 0x5b && u <= 0x60) || (u >= 0x7b && u <= 0x7e);
}

// Leading digits of a token, between min and max of them, followed by anything.
std::optional<int> leading_number(std::string_view token, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (n < token.size() && is_digit(token[n])) {
    ++n;
  }
  // The whole run of digits is counted before the limits apply, so "1994" is refused as a day
  // instead of being read as 19.
  if (n < min || n > max) {
    return std::nullopt;
  }
  int v = 0;
  std::from_chars(token.data(), token.data() + n, v);
  return v;
}

}  // namespace

// Fields may come in any order: a token goes to the first unfilled field it fits, tried as time,
// day, month, year. In "Sun, 06 Nov 1994 08:49:37 GMT", "06" becomes the day, "Nov" the month and
// "1994" the year, while "Sun" and "GMT" fit nothing and are dropped. A missing field means no
// date.
std::optional<std::chrono::system_clock::time_point> parse_cookie_date(std::string_view text) {
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_delimiter(text[i])) {
      ++i;
    }
    std::size_t j = i;
    while (j < text.size() && !is_delimiter(text[j])) {
      ++j;
    }
    const std::string_view token = text.substr(i, j - i);
    i = j;
    if (token.empty()) {
      continue;
    }
    if (!hour) {
      int h = 0, m = 0, s = 0;
      char rest = 0;
      const std::string t(token);
      // Three conversions are enough; a fourth only means that text follows the seconds. The digit
      // test refuses a leading sign, which %2d would accept.
      if (std::sscanf(t.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &rest) >= 3 && is_digit(t[0])) {
        hour = h;
        minute = m;
        second = s;
        continue;
      }
    }
    if (!day) {
      if (auto d = leading_number(token, 1, 2)) {
        day = d;
        continue;
      }
    }
    if (!month) {
      if (auto m = month_of(token)) {
        month = m;
        continue;
      }
    }
    if (!year) {
      if (auto y = leading_number(token, 2, 4)) {
        year = y;
        continue;
      }
    }
  }
  if (!hour || !day || !month || !year) {
    return std::nullopt;
  }
  int y = *year;
  // Two-digit years split at 70: 94 becomes 1994 and 25 becomes 2025. Three-digit years stay as
  // read and fail the 1601 test below.
  if (y >= 70 && y <= 99) {
    y += 1900;
  } else if (y >= 0 && y <= 69) {
    y += 2000;
  }
  if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = *month;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // `timegm` takes the fields as UTC, whatever the local time zone is.
  const std::time_t t = ::timegm(&tm);
  return std::chrono::system_clock::from_time_t(t);
}

// Builds the cookie in a local first and touches the shared list only at the end. A cookie without
// a name or '=', for a foreign domain, or marked secure by an insecure origin is dropped silently,
// and the stored cookies stay as they were.
void CookieStore::receive(const UrlParts& from, std::string_view set_cookie,
                          Clock::time_point now) {
  auto parts = pieces(set_cookie);
  const auto eq = parts[0].find('=');
  if (eq == std::string_view::npos) {
    return;
  }
  StoredCookie c;
  c.name = std::string(trim(parts[0].substr(0, eq)));
  c.value = std::string(trim(parts[0].substr(eq + 1)));
  if (c.name.empty()) {
    return;
  }
  const std::string& host = from.origin.host;
  std::optional<Clock::time_point> max_age_expiry;
  std::optional<Clock::time_point> expires_at;
  std::string domain_attr;
  std::optional<std::string> path_attr;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const auto a = parts[k];
    const auto aeq = a.find('=');
    const auto key = trim(a.substr(0, aeq));
    const auto val = aeq == std::string_view::npos ? std::string_view() : trim(a.substr(aeq + 1));
    if (iequals(key, "expires")) {
      if (auto t = parse_cookie_date(val)) {
        expires_at = t;
      }
    } else if (iequals(key, "max-age")) {
      const bool negative = val.starts_with('-');
      const auto digits = negative ? val.substr(1) : val;
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) {
        // A malformed Max-Age is passed over, leaving Expires or an earlier Max-Age in force.
        continue;
      }
      long long secs = 0;
      const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), secs);
      if (negative || secs == 0) {
        max_age_expiry = Clock::time_point::min();
      } else if (ec == std::errc::result_out_of_range || secs > 400LL * 24 * 3600) {
        max_age_expiry = now + std::chrono::hours(400 * 24);
      } else {
        max_age_expiry = now + std::chrono::seconds(secs);
      }
    } else if (iequals(key, "domain")) {
      auto d = val;
      if (d.starts_with('.')) {
        d.remove_prefix(1);
      }
      domain_attr = rt::ascii_lowered(d);
    } else if (iequals(key, "path")) {
      path_attr = std::string(val);
    } else if (iequals(key, "secure")) {
      c.secure = true;
    }
  }
  // Max-Age wins over Expires wherever the two stand in the header, so both are kept until the
  // loop ends.
  c.expires = max_age_expiry ? max_age_expiry : expires_at;
  if (!domain_attr.empty()) {
    // A domain the host does not belong to, or a bare top-level name, is another site's.
    if (!domain_match(host, domain_attr) ||
        (domain_attr != host && domain_attr.find('.') == std::string::npos)) {
      // From "a.example.com", the domain "example.com" passes and "com" does not; a host such as
      // "localhost" may still name itself.
      return;
    }
    c.domain = domain_attr;
    c.host_only = false;
  } else {
    c.domain = host;
    // `header_for` then asks for an equal host, so subdomains do not get this cookie.
    c.host_only = true;
  }
  c.path = path_attr && path_attr->starts_with('/') ? *path_attr : default_path(path_of(from));
  if (c.secure && !secure_scheme(from.origin)) {
    return;  // only a secure origin may set a secure cookie
  }
  std::lock_guard lock(mu_);
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const StoredCookie& o) {
    return o.name == c.name && o.domain == c.domain && o.path == c.path;
  });
  if (same != cookies_.end()) {
    // The replacement inherits the creation number, so updating a cookie does not change its place
    // in the header order.
    c.created = same->created;
    cookies_.erase(same);
  } else {
    c.created = next_++;
  }
  // With Max-Age=0 the cookie is already expired here: its predecessor has been erased and nothing
  // is added, which is how a server deletes a cookie.
  if (!expired(c, now)) {
    cookies_.push_back(std::move(c));
  }
}

std::string CookieStore::header_for(const UrlParts& to, Clock::time_point now) const {
  const std::string& host = to.origin.host;
  const auto path = path_of(to);
  std::vector<const StoredCookie*> chosen;
  // `chosen` points into `cookies_`, so the lock must stay held until the string is built.
  std::lock_guard lock(mu_);
  for (const auto& c : cookies_) {
    const bool host_ok = c.host_only ? host == c.domain : domain_match(host, c.domain);
    if (host_ok && path_match(path, c.path) && (!c.secure || secure_scheme(to.origin)) &&
        !expired(c, now)) {
      chosen.push_back(&c);
    }
  }
  // Longer paths first, then older cookies first.
  std::stable_sort(chosen.begin(), chosen.end(), [](const StoredCookie* a, const StoredCookie* b) {
    if (a->path.size() != b->path.size()) {
      return a->path.size() > b->path.size();
    }
    return a->created < b->created;
  });
  // Joins as "a=1; b=2"; the string stays empty when no cookie applies.
  std::string out;
  for (const auto* c : chosen) {
    if (!out.empty()) {
      out += "; ";
    }
    out += c->name;
    out += '=';
    out += c->value;
  }
  return out;
}

// `next_` is not reset, so creation numbers keep growing after a clear.
void CookieStore::clear() {
  std::lock_guard lock(mu_);
  cookies_.clear();
}

// Returns a copy made under the lock. It can include expired cookies, since `header_for` skips
// them without removing them.
std::vector<StoredCookie> CookieStore::cookies() const {
  std::lock_guard lock(mu_);
  return cookies_;
}

}  // namespace morvalen::net
