#pragma once
// Typed reading and writing of message fields. TWS marks an unset integer with the largest
// 32-bit value and an unset double with the largest double (or an empty field); both read
// as absent.

#include <cfloat>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/tws/wire.hpp"

namespace morvalen::tws::detail {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FieldReader {
 public:
  explicit FieldReader(const Fields& fields, std::size_t start = 0) : f_(fields), pos_(start) {}

  bool at_end() const { return pos_ >= f_.size(); }
  std::size_t position() const { return pos_; }

  const std::string& str() {
    if (pos_ >= f_.size()) {
      throw DecodeError("message ends early at field " + std::to_string(pos_));
    }
    return f_[pos_++];
  }
  void skip(std::size_t n = 1) {
    for (std::size_t i = 0; i < n; ++i) {
      str();
    }
  }
  std::optional<std::int64_t> opt_i64() {
    const std::string& s = str();
    if (s.empty()) {
      return std::nullopt;
    }
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) {
      throw DecodeError("field " + std::to_string(pos_ - 1) + " is not an integer");
    }
    if (v == INT64_MAX) {
      return std::nullopt;
    }
    return v;
  }
  std::optional<int> opt_int() {
    auto v = opt_i64();
    if (!v || *v == INT_MAX) {
      return std::nullopt;
    }
    if (*v < INT_MIN || *v > INT_MAX) {
      throw DecodeError("field " + std::to_string(pos_ - 1) + " is out of range");
    }
    return static_cast<int>(*v);
  }
  int i32() { return opt_int().value_or(0); }
  bool boolean() {
    const std::string& s = str();
    if (s.empty() || s == "0" || s == "false") {
      return false;
    }
    if (s == "1" || s == "true") {
      return true;
    }
    // Older servers send any non-zero integer for true.
    return std::strtol(s.c_str(), nullptr, 10) != 0;
  }
  // A double or a decimal quantity; unset markers read as absent.
  std::optional<double> opt_double() {
    const std::string& s = str();
    if (s.empty()) {
      return std::nullopt;
    }
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) {
      if (s == "Infinity" || s == "-Infinity" || s == "NaN") {
        return std::nullopt;
      }
      throw DecodeError("field " + std::to_string(pos_ - 1) + " is not a number");
    }
    // DBL_MAX is the unset double; 2^63-1 the unset decimal quantity.
    if (v >= DBL_MAX || v == 9223372036854775807.0) {
      return std::nullopt;
    }
    return v;
  }

 private:
  const Fields& f_;
  std::size_t pos_;
};

class FieldWriter {
 public:
  FieldWriter& str(std::string_view s) {
    f_.emplace_back(s);
    return *this;
  }
  FieldWriter& i(std::int64_t v) {
    f_.push_back(std::to_string(v));
    return *this;
  }
  FieldWriter& b(bool v) {
    f_.push_back(format_bool(v));
    return *this;
  }
  FieldWriter& d(double v) {
    f_.push_back(format_double(v));
    return *this;
  }
  // An optional double: absent goes out as an empty field.
  FieldWriter& d(const std::optional<double>& v) {
    f_.push_back(v ? format_double(*v) : std::string());
    return *this;
  }
  FieldWriter& empty(std::size_t n = 1) {
    for (std::size_t k = 0; k < n; ++k) {
      f_.emplace_back();
    }
    return *this;
  }
  Fields take() { return std::move(f_); }

 private:
  Fields f_;
};

}  // namespace morvalen::tws::detail
