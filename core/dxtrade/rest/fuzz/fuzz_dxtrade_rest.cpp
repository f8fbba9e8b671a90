// What the DXtrade server answers over HTTP, read the way the session and the REST calls read
// it: the log-in page's token, Set-Cookie values, the symbol search, the instrument record, the
// order pre-check and the refusal texts of a failed call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/dxtrade/rest/orders.hpp"
#include "core/dxtrade/rest/short_locate.hpp"
#include "core/dxtrade/session/cookie_jar.hpp"
#include "core/dxtrade/session/csrf.hpp"
#include "core/dxtrade/session/wire_log.hpp"
#include "core/records/instrument.hpp"
#include "core/wire/dxtrade_wire.hpp"

namespace {

using namespace morvalen;
using namespace morvalen::dxtrade;

[[noreturn]] void fault(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_login_page(std::string_view page) {
  const std::string token = find_csrf_token(page);
  if (!token.empty() &&
      (page.find(token) == std::string_view::npos || token.find('"') != std::string::npos))
    fault("a token that the page does not hold as a quoted value", page);
  const std::string masked = mask_csrf_tokens(page, "***");
  if (!token.empty() && find_csrf_token(masked) != "***")
    fault("a token left in the masked page", masked);
  if (page.find("name=\"csrf\"") == std::string_view::npos && masked != page)
    fault("a page without a token changed by masking", page);
}

// Each line one Set-Cookie value; the Cookie header names every cookie kept.
void check_cookies(std::string_view text) {
  CookieMap cookies;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto end = std::min(text.find('\n', at), text.size());
    merge_set_cookie(cookies, text.substr(at, end - at));
    at = end + 1;
  }
  const std::string header = build_cookie_header(cookies);
  if (cookies.empty()) {
    if (!header.empty())
      fault("a Cookie header without cookies");
    return;
  }
  const auto names = cookie_names(header);
  if (names.size() != cookies.size())
    fault("the Cookie header names another number of cookies", header);
  for (std::string_view name : names) {
    if (!cookies.count(std::string(name)))
      fault("the Cookie header names a cookie not kept", header);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string body(text);

  check_login_page(text);
  check_cookies(text);

  if (auto search = core::deserialize_multi_asset_suggest_response(text)) {
    for (const auto& s : search.value().root.suggests)
      (void)s.id;
  } else if (search.error().empty()) {
    fault("a search answer refused without a text");
  }
  (void)core::deserialize_multi_asset_root(text);
  if (auto info = core::deserialize_instrument_text(text))
    (void)core::debug_text(info.value());

  const std::string line = precheck_line(200, body);
  if (line.rfind("[order] pre-check", 0) != 0)
    fault("a pre-check line of another form", line);
  // The answer's own text is cut for the log line, so a huge answer makes no huge line.
  if (line.size() > 2100)
    fault("a pre-check line that grows with the answer", line);
  if (auto refused = rejection_text(body, "Short locate request")) {
    if (refused->rfind("REJECTED: Short locate request rejected by broker (", 0) != 0)
      fault("a refusal text of another form", *refused);
  }
  (void)mask_password_members(text);
  return 0;
}
