#pragma once
// JsonWriter: the one writer of every JSON text the system produces. Compact, keys in the
// order the caller writes them, non-finite numbers as null, doubles in their shortest
// round-trip form ("10.0", "1e20"), strings always valid UTF-8. Writing never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvalen::json {

// Appends the shortest decimal that reads back as `d`: plain notation with at least one
// fractional digit for magnitudes in [1e-5, 1e16), else mantissa and exponent ("1e20",
// "1.5e-7"). `d` must be finite.
void append_shortest_double(std::string& out, double d);
std::string format_shortest_double(double d);

// Plain notation of the shortest digits, never an exponent, ".0" when integral
// (100000000000000000000.0); used to name offending values in error texts.
std::string format_plain_double(double d);

// Appends `text` as a JSON string: quote, backslash and control characters escaped (\b \t \n
// \f \r, others \u00xx), everything else as UTF-8; invalid UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Appends a parsed value as compact JSON (objects in the value's own key order).
void append_json_value(std::string& out, const nlohmann::json& value);
// The same as a new text; use it instead of dump(), which throws on invalid UTF-8.
std::string json_text(const nlohmann::json& value);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool v);
  void integer(int64_t v);
  void unsigned_integer(uint64_t v);
  void number(double v);  // non-finite as null
  void string(std::string_view v);
  void value(const nlohmann::json& v);
  // A value that is already compact JSON text (e.g. written by another writer).
  void raw(std::string_view json_text);

  // Optional values: absent as null.
  void number_or_null(const std::optional<double>& v);
  void integer_or_null(const std::optional<int64_t>& v);
  void string_or_null(const std::optional<std::string>& v);
  void boolean_or_null(const std::optional<bool>& v);

  std::string& buffer() { return out_; }

 private:
  void comma();
  std::string& out_;
  bool need_comma_ = false;
};

// A double as a JSON value: non-finite as null.
nlohmann::json json_number(double v);
// A text as a JSON value, made valid UTF-8 so that dumping it cannot throw.
nlohmann::json json_string(std::string_view v);

}  // namespace morvalen::json
