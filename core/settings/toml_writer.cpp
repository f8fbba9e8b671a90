#include "core/settings/toml_writer.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/rt/utf8.hpp"

namespace morvalen::core {

std::string toml_quote(std::string_view value) {
  std::string out = "\"";
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string toml_float(double value) {
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, res.ptr);
  if (text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return text;
}

void TomlWriter::key(std::string_view k) {
  out_ += k;
  out_ += " = ";
}

void TomlWriter::table(std::string_view name) {
  if (!out_.empty()) {
    out_ += '\n';
  }
  out_ += '[';
  out_ += name;
  out_ += "]\n";
}

void TomlWriter::array_table(std::string_view name) {
  if (!out_.empty()) {
    out_ += '\n';
  }
  out_ += "[[";
  out_ += name;
  out_ += "]]\n";
}

void TomlWriter::string(std::string_view k, std::string_view value) {
  if (!rt::is_valid_utf8(value) && error_.empty()) {
    error_ = "invalid UTF-8 in the value of `" + std::string(k) + "`";
  }
  key(k);
  out_ += toml_quote(value);
  out_ += '\n';
}

void TomlWriter::boolean(std::string_view k, bool value) {
  key(k);
  out_ += value ? "true\n" : "false\n";
}

void TomlWriter::integer(std::string_view k, std::int64_t value) {
  key(k);
  out_ += std::to_string(value);
  out_ += '\n';
}

Result<void, std::string> TomlWriter::unsigned_integer(std::string_view k, std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    std::string e = "out-of-range value for u64 type";
    if (error_.empty()) {
      error_ = e;
    }
    return err(e);
  }
  integer(k, static_cast<std::int64_t>(value));
  return {};
}

void TomlWriter::floating(std::string_view k, double value) {
  key(k);
  out_ += toml_float(value);
  out_ += '\n';
}

void TomlWriter::raw(std::string_view k, std::string_view value) {
  key(k);
  out_ += value;
  out_ += '\n';
}

Result<std::string, std::string> TomlWriter::finish() && {
  if (!error_.empty()) {
    return err(std::move(error_));
  }
  return std::move(out_);
}

}  // namespace morvalen::core
