#pragma once
// The built page, embedded in the executable at build time (see embed_page.cpp).

#include "platform/shell/assets.hpp"

namespace morvalen::app {

const shell::EmbeddedPage& embedded_page();

}  // namespace morvalen::app
