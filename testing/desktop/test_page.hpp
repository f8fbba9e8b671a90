#pragma once
// The embedded page of a desktop test: its files compressed as the program's own page is.

#include <brotli/encode.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace morvalen::testing {

inline std::vector<unsigned char> brotli(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<unsigned char> out(size);
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                             out.data()))
    std::abort();
  out.resize(size);
  return out;
}

}  // namespace morvalen::testing
