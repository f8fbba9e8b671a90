#pragma once
// The window icons, rendered from icons/morvalen2.svg and embedded at build time (see
// embed_icons.cpp): 32, 128 and 256 pixels square.

#include <span>

#include "platform/shell/icons.hpp"

namespace morvalen::app {

std::span<const shell::IconImage> embedded_icons();

}  // namespace morvalen::app
