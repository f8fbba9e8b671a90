#pragma once
// TextParser: the pull parser behind reading records straight from JSON text. It reports the
// first fault with its byte position (line and column in the final text), detects what a
// parsed value cannot show (repeated keys, trailing text) and parses skipped values for
// syntax only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/rt/result.hpp"

namespace morvalen::json {

// A JSON number as the text spelled it.
struct JsonNumber {
  enum class Kind { Signed, Unsigned, Float } kind = Kind::Unsigned;
  int64_t i = 0;   // Signed: negative integers
  uint64_t u = 0;  // Unsigned: non-negative integers
  double f = 0;    // Float: fractions, exponents, integers beyond 64 bits
  double as_double() const;
};

class TextParser {
 public:
  static constexpr int kMaxDepth = 128;

  explicit TextParser(std::string_view text) : text_(text) {}

  // Whitespace as JSON defines it.
  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
        break;
      ++pos_;
    }
  }
  // The next byte without consuming it; 0 at the end.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }
  void advance() { ++pos_; }
  // Past `n` bytes the caller has checked itself (a value it read before, byte for byte).
  void advance(size_t n) { pos_ = n < text_.size() - pos_ ? pos_ + n : text_.size(); }
  size_t pos() const { return pos_; }
  std::string_view text() const { return text_; }

  // Errors: each returns false so that readers can `return p.fail_...`.
  // At the last consumed byte.
  bool fail_here(std::string message);
  // At the next, not yet consumed byte.
  bool fail_next(std::string message);
  bool failed() const { return failed_; }
  // The message with " at line L column C".
  std::string error_text() const;
  const std::string& error_message() const { return message_; }

  // Scalars; the parser stands at the first byte of the value.
  bool parse_string(std::string& out);  // at '"'
  // A key without escapes is returned as a view into the text; otherwise it lands in
  // `scratch` and the view points there.
  bool parse_key(std::string_view& key, std::string& scratch);
  bool parse_number(JsonNumber& out);         // at '-' or a digit
  bool parse_literal(std::string_view word);  // "null", "true", "false"

  // Whole values (whitespace before them skipped here).
  bool skip_value();
  bool parse_value(nlohmann::json& out);

  // The type fault of the value at the current position, as a parsed value would report it:
  // "invalid type: <value>, expected <expected>". Consumes scalars, not containers.
  bool invalid_type(std::string_view expected);

  // Nesting guard for containers.
  bool enter();
  void leave() { --depth_; }

  // Separators. Each skips whitespace first; `first` tracks the first member.
  // Returns 1 when another member follows, 0 at the closing bracket (consumed), -1 on error.
  int next_array_element(bool& first);
  int next_object_member(bool& first);
  // After a key: whitespace and ':'.
  bool colon();

 private:
  bool fail_at(size_t index, std::string message);
  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool failed_ = false;
  std::string message_;
  size_t error_index_ = 0;
};

// Parses JSON text holding exactly one value into a JSON value without throwing: syntax
// errors, nesting beyond 128 levels and trailing text fail with a positioned error text.
// A repeated object key keeps its last value.
Result<nlohmann::json, std::string> parse_json_text(std::string_view text);

// A validated unsigned decimal literal ("12", "1.5e-3", "1.", ".5") as the nearest double;
// beyond the double range gives infinity, below it zero.
double decimal_literal_to_double(std::string_view literal);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", as error
// texts name an offending value.
std::string describe_number(const JsonNumber& n);
std::string describe_string(std::string_view s);
std::string describe_value(const nlohmann::json& v);

}  // namespace morvalen::json
