// JSON text from peers: what reads, dumped and read again, gives the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json/text_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = morvalen::json::parse_json_text(text);
  if (!first)
    return 0;
  const std::string dumped = first.value().dump();
  auto again = morvalen::json::parse_json_text(dumped);
  if (!again || again.value().dump() != dumped)
    std::abort();
  return 0;
}
