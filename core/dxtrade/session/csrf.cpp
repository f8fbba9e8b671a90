/*
 * Finds tokens by plain text search rather than by parsing HTML; one locator yields the span,
 * which is then either copied out or replaced.
 */
#include "core/dxtrade/session/csrf.hpp"

namespace morvalen::dxtrade {
namespace {

constexpr std::string_view kNameMarker = "name=\"csrf\"";
constexpr std::string_view kContentMarker = "content=\"";

struct Span {
  size_t begin;
  size_t end;
};

// The token's place in `page` at or after `from`, if any.
bool locate(std::string_view page, size_t from, Span& out) {
  const auto name = page.find(kNameMarker, from);
  if (name == std::string_view::npos)
    return false;
  // Searching from the name onwards skips a content attribute written before it, so one from a
  // later tag can be taken.
  const auto content = page.find(kContentMarker, name);
  if (content == std::string_view::npos)
    return false;
  const auto begin = content + kContentMarker.size();
  const auto quote = page.find('"', begin);
  if (quote == std::string_view::npos)
    return false;
  out = {begin, quote};
  return true;
}

}  // namespace

std::string find_csrf_token(std::string_view page) {
  Span s{};
  if (!locate(page, 0, s))
    return {};
  return std::string(page.substr(s.begin, s.end - s.begin));
}

std::string mask_csrf_tokens(std::string_view page, std::string_view mask) {
  std::string out;
  size_t from = 0;
  Span s{};
  while (locate(page, from, s)) {
    out.append(page.substr(from, s.begin - from));
    out.append(mask);
    // Resuming at the closing quote copies that quote in the next round, and each round moves
    // forward because a match ends beyond `from`.
    from = s.end;
  }
  out.append(page.substr(from));
  return out;
}

}  // namespace morvalen::dxtrade
