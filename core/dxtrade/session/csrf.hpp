#pragma once
// Finding the CSRF token in the log-in page: the first `content="` after the first
// `name="csrf"`, up to the next quotation mark, taken unchanged.

#include <string>
#include <string_view>

namespace morvalen::dxtrade {

// The token, or the empty text when the page holds none.
std::string find_csrf_token(std::string_view page);

// The page with every token that the rule above finds (repeated after each one) replaced by
// `mask`; for log lines.
std::string mask_csrf_tokens(std::string_view page, std::string_view mask);

}  // namespace morvalen::dxtrade
