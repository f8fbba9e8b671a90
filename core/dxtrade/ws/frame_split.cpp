#include "core/dxtrade/ws/frame_split.hpp"

#include <cstring>

namespace morvalen::dxtrade {
namespace {

bool is_json_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the part that starts at `start` ends: the index of its closing '|', or npos.
size_t part_end(std::string_view frame, size_t start) {
  size_t j = start;
  while (j < frame.size() && is_json_blank(frame[j]))
    ++j;
  if (j >= frame.size() || (frame[j] != '{' && frame[j] != '['))
    return frame.find('|', start);
  int depth = 0;
  bool in_string = false;
  for (size_t k = j; k < frame.size(); ++k) {
    if (in_string) {
      // Up to the next quote in one step when no backslash comes before it: bodies are mostly
      // text.
      const char* base = frame.data();
      const void* quote = std::memchr(base + k, '"', frame.size() - k);
      const size_t end =
          quote ? static_cast<size_t>(static_cast<const char*>(quote) - base) : frame.size();
      const void* escape = std::memchr(base + k, '\\', end - k);
      if (escape) {
        // The loop's step then passes over the escaped byte.
        k = static_cast<size_t>(static_cast<const char*>(escape) - base) + 1;
      } else {
        k = end;
        in_string = false;
      }
      continue;
    }
    const char c = frame[k];
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0)
          return frame.find('|', k + 1);
        break;
      case '|':
        return k;
      default:
        break;
    }
  }
  // The value never closed: split as a plain part.
  return frame.find('|', start);
}

}  // namespace

std::vector<std::string_view> split_frame_parts(std::string_view frame) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = part_end(frame, start);
    if (end == std::string_view::npos) {
      parts.push_back(frame.substr(start));
      return parts;
    }
    parts.push_back(frame.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace morvalen::dxtrade
