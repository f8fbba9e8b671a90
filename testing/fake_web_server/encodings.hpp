#pragma once
// Content encodings the fake server can put on a response body.

#include <string>

namespace morvalen::testing {

std::string gzip_compress(const std::string& data);
std::string brotli_compress(const std::string& data);

}  // namespace morvalen::testing
