#pragma once
// Refuses a settings text the file could never hold, before anything is changed.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/rt/result.hpp"

namespace morvalen::app::settings {

using NamedText = std::pair<std::string_view, const std::string*>;

// Fails with "Invalid setting: `{name}` is not valid UTF-8" for the first bad text; a null
// pointer stands for an absent value.
Result<void> check_utf8(std::initializer_list<NamedText> texts);

}  // namespace morvalen::app::settings
