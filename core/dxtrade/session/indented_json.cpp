/*
 * Lays out objects and arrays by recursion into one output text and leaves the spelling of keys
 * and scalars to the shared JSON writer.
 */
#include "core/dxtrade/session/indented_json.hpp"

#include "platform/json/json_writer.hpp"

namespace morvalen::dxtrade {
namespace {

// `depth` is the level of the value itself: children go to depth + 1 and the closing bracket
// returns to depth. For {"a":[1]} the 1 gets four blanks, its ']' two and the last '}' none.
void write(std::string& out, const nlohmann::json& v, int depth) {
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<size_t>(2 * d), ' ');
  };
  if (v.is_object()) {
    // Without this early return an empty object would be split over two lines.
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first)
        out += ',';
      first = false;
      newline(depth + 1);
      json::append_json_string(out, it.key());
      out += ": ";
      write(out, it.value(), depth + 1);
    }
    newline(depth);
    out += '}';
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first)
        out += ',';
      first = false;
      newline(depth + 1);
      write(out, e, depth + 1);
    }
    newline(depth);
    out += ']';
  } else {
    json::append_json_value(out, v);
  }
}

}  // namespace

std::string write_indented_json(const nlohmann::json& value) {
  std::string out;
  write(out, value, 0);
  return out;
}

}  // namespace morvalen::dxtrade
