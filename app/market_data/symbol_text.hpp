#pragma once
// The symbol a market-data command works on: the page's text without surrounding white space
// (every Unicode White_Space character), fully upper-cased. Empty means no symbol.

#include <string>
#include <string_view>

namespace morvalen::app::market_data {

inline constexpr const char* kEmptySymbolError = "Symbol cannot be empty";

std::string trim_white_space(std::string_view text);
std::string normalize_symbol(std::string_view text);

}  // namespace morvalen::app::market_data
