#pragma once
// The default icon of every GTK window, from the embedded images.

#include <span>
#include <string>

#include "platform/rt/result.hpp"
#include "platform/shell/icons.hpp"

namespace morvalen::shell {

// After gtk_init. Fails, setting nothing, when an image's pixels do not match its size.
Result<void, std::string> set_default_window_icons(std::span<const IconImage> icons);

}  // namespace morvalen::shell
