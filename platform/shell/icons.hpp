#pragma once
// A window icon as the executable embeds it: one square image of raw pixels.

#include <span>

namespace morvalen::shell {

struct IconImage {
  int size = 0;                         // width and height in pixels
  std::span<const unsigned char> rgba;  // size * size pixels, 8 bits per channel, rows top down
};

}  // namespace morvalen::shell
