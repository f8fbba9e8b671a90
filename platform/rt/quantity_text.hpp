#pragma once
// Durations and byte limits as the program's messages write them: "30 s" or "250 ms",
// "16777216 bytes (16 MiB)".

#include <chrono>
#include <cstddef>
#include <string>

namespace morvalen::rt {

inline std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0)
    return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

inline std::string byte_limit_text(std::size_t limit) {
  std::string out = std::to_string(limit) + " bytes";
  if (limit >= (std::size_t{1} << 20) && limit % (std::size_t{1} << 20) == 0)
    out += " (" + std::to_string(limit >> 20) + " MiB)";
  return out;
}

}  // namespace morvalen::rt
