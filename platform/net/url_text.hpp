#pragma once
// URLs as they may appear in error texts and log lines: query values whose names suggest a
// secret (an API key, a token, a password, a signature) are masked.

#include <string>
#include <string_view>

namespace morvalen::net {

inline constexpr std::string_view kMaskedQueryValue = "***";

std::string url_for_text(std::string_view url);

}  // namespace morvalen::net
