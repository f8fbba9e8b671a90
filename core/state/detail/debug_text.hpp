#pragma once
// Renders values for the reducer's "[state]" diagnostic lines: Some("A") / None, bracketed
// lists and maps. The exact form feeds only diagnostics.

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json/text_parser.hpp"

namespace morvalen::core::detail {

// Declared up front so that nested containers find each other.
template <class T>
std::string debug_text(const std::optional<T>& value);
template <class T>
std::string debug_text(const std::vector<T>& values);
template <class Map, class = typename Map::mapped_type>
std::string debug_text(const Map& values);

// The quoted debug form of text, from the JSON rules' one escaper.
inline std::string debug_text(const std::string& text) {
  return json::describe_string(text).substr(7);  // without its leading `string `
}

inline std::string debug_text(bool value) {
  return value ? "true" : "false";
}
inline std::string debug_text(std::int64_t value) {
  return std::to_string(value);
}
inline std::string debug_text(double value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

template <class T>
std::string debug_text(const std::optional<T>& value) {
  return value ? "Some(" + debug_text(*value) + ")" : "None";
}

template <class T>
std::string debug_text(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) {
      out += ", ";
    }
    out += debug_text(values[i]);
  }
  return out + "]";
}

template <class Map, class>
std::string debug_text(const Map& values) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : values) {
    if (!first) {
      out += ", ";
    }
    first = false;
    out += debug_text(key) + ": " + debug_text(value);
  }
  return out + "}";
}

}  // namespace morvalen::core::detail
