/*
 * Turns JSON text into values through one cursor, pos_, that moves forward as bytes are accepted.
 * Callers drive it piece by piece: enter a container, ask next_array_element or next_object_member
 * whether another member follows, read that member, then leave. parse_value and skip_value are
 * built from these same pieces, and parse_json_text adds the check that nothing follows the value.
 * A failure is recorded once in the parser and travels up as false or -1, so a caller has to stop
 * at the first such result. The describe functions word an offending value for error messages.
 */
#include "platform/json/text_parser.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/json/json_writer.hpp"
#include "platform/rt/utf8.hpp"

namespace morvalen::json {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Encodes one code point in one to four bytes; 0x20AC becomes E2 82 AC. Surrogates are not
// filtered here, so parse_string has to combine or reject them before the call.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

double decimal_literal_to_double(std::string_view lit) {
  const char* first = lit.data();
  const char* last = lit.data() + lit.size();
  double v = 0;
  auto r = std::from_chars(first, last, v, std::chars_format::general);
  // from_chars leaves v untouched when the value is out of range, whether too large or too small,
  // so the digits below have to tell 1e400 from 1e-400.
  if (r.ec == std::errc() && r.ptr == last)
    return v;
  // Out of range: decide between infinity and zero by the decimal magnitude.
  const char* p = first;
  long long int_digits = 0;
  bool nonzero = false;
  // Zeros between the decimal point and the first non-zero digit; they lower the magnitude only
  // when the integer part has no significant digit.
  long long lead_zeros = 0;
  while (p < last && is_digit(*p)) {
    if (nonzero || *p != '0') {
      nonzero = true;
      ++int_digits;
    }
    ++p;
  }
  if (p < last && *p == '.') {
    ++p;
    while (p < last && is_digit(*p)) {
      if (!nonzero && *p == '0')
        ++lead_zeros;
      if (*p != '0')
        nonzero = true;
      ++p;
    }
  }
  // A mantissa of nothing but zeros is zero whatever exponent follows.
  if (!nonzero)
    return 0.0;
  long long exp = 0;
  if (p < last && (*p == 'e' || *p == 'E')) {
    ++p;
    bool eneg = false;
    if (p < last && (*p == '+' || *p == '-'))
      eneg = *p++ == '-';
    while (p < last && is_digit(*p)) {
      // Stops accumulating once exp reaches nine digits, so it stays below 10^9 and cannot
      // overflow; the remaining digits are still consumed.
      if (exp < 100000000)
        exp = exp * 10 + (*p - '0');
      ++p;
    }
    if (eneg)
      exp = -exp;
  }
  // The value lies in [10^(e10-1), 10^e10). "1e400" gives 1 + 400 = 401 and so infinity;
  // "0.001e-400" gives -2 - 400 = -402 and so zero.
  long long e10 = (int_digits > 0 ? int_digits : -lead_zeros) + exp;
  return e10 > 0 ? HUGE_VAL : 0.0;
}

// Integers above 2^53 in magnitude may be rounded to a neighbouring double.
double JsonNumber::as_double() const {
  switch (kind) {
    case Kind::Signed:
      return static_cast<double>(i);
    case Kind::Unsigned:
      return static_cast<double>(u);
    case Kind::Float:
      return f;
  }
  return f;
}

bool TextParser::fail_at(size_t index, std::string message) {
  // The first failure wins: a caller that fails again while unwinding cannot replace the original
  // message or position.
  if (!failed_) {
    failed_ = true;
    message_ = std::move(message);
    error_index_ = index;
  }
  return false;
}

bool TextParser::fail_here(std::string message) {
  return fail_at(pos_, std::move(message));
}

bool TextParser::fail_next(std::string message) {
  // One past the next byte, so that error_text, which counts the bytes before the index, names
  // that byte's 1-based column. In "[1 2]" the fault at '2' (offset 3) is stored as 4 and printed
  // as column 4. At the end of the text it stays at the text's size.
  return fail_at(pos_ + 1 < text_.size() ? pos_ + 1 : text_.size(), std::move(message));
}

// Rescans the text from the start, which costs nothing until an error is actually shown. Columns
// count bytes, not characters, and a fault right after a newline reads as column 0 of the new
// line.
std::string TextParser::error_text() const {
  size_t i = error_index_ > text_.size() ? text_.size() : error_index_;
  size_t start_of_line = 0;
  size_t line = 1;
  for (size_t k = 0; k < i; ++k) {
    if (text_[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  return message_ + " at line " + std::to_string(line) + " column " +
         std::to_string(i - start_of_line);
}

bool TextParser::enter() {
  // Depth 128 is accepted and the 129th open container fails. The count is taken back on failure;
  // after a success the caller owes one leave() once the container is closed. This limit is also
  // what bounds the recursion of skip_value and parse_value.
  if (++depth_ > kMaxDepth) {
    --depth_;
    return fail_here("recursion limit exceeded");
  }
  return true;
}

bool TextParser::parse_string(std::string& out) {
  ++pos_;  // opening quote
  out.clear();
  // Bytes from run up to pos_ are checked but not yet copied. They are appended in one go at the
  // closing quote or before an escape.
  size_t run = pos_;
  const size_t n = text_.size();
  while (true) {
    // Copy plain ASCII in runs.
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
        break;
      ++pos_;
    }
    if (pos_ >= n)
      return fail_here("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out.append(text_.data() + run, pos_ - run);
      ++pos_;
      return true;
    }
    if (c >= 0x80) {
      // A length of 0 marks a malformed sequence. A valid one is stepped over whole and stays part
      // of the current run, so it is copied unchanged.
      size_t len = rt::utf8_sequence_length(text_, pos_);
      if (len == 0) {
        ++pos_;
        return fail_here("invalid unicode code point");
      }
      pos_ += len;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // Escape.
    out.append(text_.data() + run, pos_ - run);
    ++pos_;
    if (pos_ >= n)
      return fail_here("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto read_hex = [&](uint32_t& v) {
          // With fewer than four bytes left the cursor jumps to the end, so the error is reported
          // where the text stops.
          if (pos_ + 4 > n) {
            pos_ = n;
            return fail_here("EOF while parsing a string");
          }
          v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex_value(text_[pos_++]);
            // The bad digit is already consumed, so fail_here points at it.
            if (h < 0)
              return fail_here("invalid escape");
            v = (v << 4) | static_cast<uint32_t>(h);
          }
          return true;
        };
        uint32_t cp = 0;
        if (!read_hex(cp))
          return false;
        // A low surrogate has no meaning without a high one before it, so it is refused as the
        // first half.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
          return fail_here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return fail_here("unexpected end of hex escape");
          }
          pos_ += 2;
          uint32_t low = 0;
          if (!read_hex(low))
            return false;
          if (low < 0xDC00 || low > 0xDFFF)
            return fail_here("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return fail_here("invalid escape");
    }
    // The escape's own bytes must not be copied, so the next run begins after them.
    run = pos_;
  }
}

bool TextParser::parse_key(std::string_view& key, std::string& scratch) {
  // Fast path: a key without escapes or multi-byte characters is a view into the text.
  size_t start = pos_ + 1;
  size_t k = start;
  const size_t n = text_.size();
  // The scan uses its own index and leaves pos_ on the opening quote until the closing one is
  // found, so parse_string can start over from there. A view into the text lives as long as the
  // text; one into scratch is good until scratch changes, which includes the next parse_key call
  // that needs it.
  while (k < n) {
    unsigned char c = static_cast<unsigned char>(text_[k]);
    if (c == '"') {
      key = text_.substr(start, k - start);
      pos_ = k + 1;
      return true;
    }
    if (c == '\\' || c < 0x20 || c >= 0x80)
      break;
    ++k;
  }
  if (!parse_string(scratch))
    return false;
  key = scratch;
  return true;
}

// Checks the JSON grammar by hand while summing up the integer part, then picks the kind: Unsigned
// or Signed when the integer fits, Float otherwise. The first byte is read without a bounds check,
// so the cursor must stand on '-' or a digit.
bool TextParser::parse_number(JsonNumber& out) {
  const size_t start = pos_;
  const size_t n = text_.size();
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n)
    return fail_here("EOF while parsing a value");
  uint64_t mag = 0;
  bool overflow = false;
  bool is_float = false;
  char c = text_[pos_];
  if (c == '0') {
    ++pos_;
    // A leading zero must stand alone before '.', 'e' or the end of the number, so "01" is
    // refused.
    if (pos_ < n && is_digit(text_[pos_]))
      return fail_next("invalid number");
  } else if (is_digit(c)) {
    while (pos_ < n && is_digit(text_[pos_])) {
      uint64_t d = static_cast<uint64_t>(text_[pos_] - '0');
      if (!overflow) {
        // Tests before multiplying, as the product itself could wrap. With mag at
        // 1844674407370955161 a next digit of 5 still fits (UINT64_MAX), while 6 sets overflow.
        // Scanning goes on after that so the full literal is at hand for the conversion to double.
        if (mag > (UINT64_MAX - d) / 10)
          overflow = true;
        else
          mag = mag * 10 + d;
      }
      ++pos_;
    }
  } else {
    return fail_next("invalid number");
  }
  if (pos_ < n && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_])) {
      if (pos_ >= n)
        return fail_here("EOF while parsing a value");
      return fail_next("invalid number");
    }
    while (pos_ < n && is_digit(text_[pos_]))
      ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-'))
      ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_])) {
      if (pos_ >= n)
        return fail_here("EOF while parsing a value");
      return fail_next("invalid number");
    }
    while (pos_ < n && is_digit(text_[pos_]))
      ++pos_;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      out.kind = JsonNumber::Kind::Unsigned;
      out.u = mag;
      return true;
    }
    if (mag <= (uint64_t{1} << 63)) {
      out.kind = JsonNumber::Kind::Signed;
      // Negating as unsigned also covers a magnitude of 2^63, which has no positive int64_t; the
      // cast then yields -2^63.
      out.i = static_cast<int64_t>(0 - mag);
      return true;
    }
    // Integers below -2^63 read as doubles.
  }
  // The converter knows no sign, so '-' is cut off here and applied to the result, which also
  // keeps "-0.0" negative.
  double v = decimal_literal_to_double(
      text_.substr(start + (negative ? 1 : 0), pos_ - start - (negative ? 1 : 0)));
  // Overflow is an error, but a value too small for a double passes as zero.
  if (std::isinf(v))
    return fail_here("number out of range");
  out.kind = JsonNumber::Kind::Float;
  out.f = negative ? -v : v;
  return true;
}

// Looks no further than the word itself: in "nullx" it succeeds and leaves the 'x' for the
// caller's separator or end check to refuse.
bool TextParser::parse_literal(std::string_view word) {
  for (char expected : word) {
    if (pos_ >= text_.size())
      return fail_here("EOF while parsing a value");
    if (text_[pos_] != expected)
      return fail_next("expected ident");
    ++pos_;
  }
  return true;
}

bool TextParser::colon() {
  skip_ws();
  if (pos_ >= text_.size())
    return fail_next("EOF while parsing an object");
  if (text_[pos_] != ':')
    return fail_next("expected `:`");
  ++pos_;
  return true;
}

int TextParser::next_array_element(bool& first) {
  skip_ws();
  // The comma operator records the error first and then makes -1 the return value.
  if (pos_ >= text_.size())
    return fail_next("EOF while parsing a list"), -1;
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    return 0;
  }
  // No comma is due before the first element. The byte itself is not examined, so "[,1]" returns 1
  // here and fails in the value parser with "expected value".
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',')
    return fail_next("expected `,` or `]`"), -1;
  ++pos_;
  skip_ws();
  if (pos_ >= text_.size())
    return fail_next("EOF while parsing a value"), -1;
  // After a comma a value must follow, so "[1,]" is refused although "[]" is fine.
  if (text_[pos_] == ']')
    return fail_next("trailing comma"), -1;
  return 1;
}

int TextParser::next_object_member(bool& first) {
  skip_ws();
  if (pos_ >= text_.size())
    return fail_next("EOF while parsing an object"), -1;
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    return 0;
  }
  if (!first) {
    if (c != ',')
      return fail_next("expected `,` or `}`"), -1;
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size())
      return fail_next("EOF while parsing a value"), -1;
    c = text_[pos_];
    if (c == '}')
      return fail_next("trailing comma"), -1;
  }
  first = false;
  // Confirming the quote here lets the caller go straight to parse_key or parse_string, which take
  // it for granted.
  if (c != '"')
    return fail_next("key must be a string"), -1;
  return 1;
}

// Walks a value with the same checks as parse_value, including number range and nesting depth, but
// builds no JSON value. Strings go through parse_key, which copies nothing unless it meets an
// escape or a multi-byte character.
bool TextParser::skip_value() {
  skip_ws();
  if (pos_ >= text_.size())
    return fail_next("EOF while parsing a value");
  char c = text_[pos_];
  switch (c) {
    case '"': {
      std::string scratch;
      std::string_view ignored;
      return parse_key(ignored, scratch);
    }
    case 'n':
      return parse_literal("null");
    case 't':
      return parse_literal("true");
    case 'f':
      return parse_literal("false");
    case '[': {
      if (!enter())
        return false;
      ++pos_;
      bool first = true;
      while (true) {
        int r = next_array_element(first);
        if (r < 0)
          return false;
        if (r == 0)
          break;
        if (!skip_value())
          return false;
      }
      leave();
      return true;
    }
    case '{': {
      if (!enter())
        return false;
      ++pos_;
      bool first = true;
      std::string scratch;
      while (true) {
        int r = next_object_member(first);
        if (r < 0)
          return false;
        if (r == 0)
          break;
        std::string_view key;
        if (!parse_key(key, scratch) || !colon() || !skip_value())
          return false;
      }
      leave();
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        JsonNumber num;
        return parse_number(num);
      }
      return fail_next("expected value");
  }
}

// Builds the value in place, recursing for members. On failure out may hold a partial container or
// a literal assigned before its spelling was checked, so it must not be used then.
bool TextParser::parse_value(nlohmann::json& out) {
  skip_ws();
  if (pos_ >= text_.size())
    return fail_next("EOF while parsing a value");
  char c = text_[pos_];
  switch (c) {
    case '"': {
      std::string s;
      if (!parse_string(s))
        return false;
      out = std::move(s);
      return true;
    }
    case 'n':
      out = nullptr;
      return parse_literal("null");
    case 't':
      out = true;
      return parse_literal("true");
    case 'f':
      out = false;
      return parse_literal("false");
    case '[': {
      if (!enter())
        return false;
      ++pos_;
      out = nlohmann::json::array();
      bool first = true;
      while (true) {
        int r = next_array_element(first);
        if (r < 0)
          return false;
        if (r == 0)
          break;
        nlohmann::json element;
        if (!parse_value(element))
          return false;
        out.push_back(std::move(element));
      }
      leave();
      return true;
    }
    case '{': {
      if (!enter())
        return false;
      ++pos_;
      out = nlohmann::json::object();
      bool first = true;
      std::string key;
      while (true) {
        int r = next_object_member(first);
        if (r < 0)
          return false;
        if (r == 0)
          break;
        // The object needs an owned key, hence parse_string and not the view from parse_key;
        // parse_string clears the buffer, so it can serve one member after another.
        if (!parse_string(key) || !colon())
          return false;
        nlohmann::json member;
        if (!parse_value(member))
          return false;
        out[key] = std::move(member);  // a repeated key keeps its last value
      }
      leave();
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        JsonNumber num;
        if (!parse_number(num))
          return false;
        switch (num.kind) {
          case JsonNumber::Kind::Signed:
            out = num.i;
            break;
          case JsonNumber::Kind::Unsigned:
            out = num.u;
            break;
          case JsonNumber::Kind::Float:
            out = num.f;
            break;
        }
        return true;
      }
      return fail_next("expected value");
  }
}

// Returns false on every path. Reading a scalar first places the error at its last byte, and a
// malformed scalar reports its own syntax error in place of the type error. For '[' and '{' the
// cursor stays before the bracket.
bool TextParser::invalid_type(std::string_view expected) {
  skip_ws();
  if (pos_ >= text_.size())
    return fail_next("EOF while parsing a value");
  std::string what;
  char c = text_[pos_];
  switch (c) {
    case 'n':
      if (!parse_literal("null"))
        return false;
      what = "null";
      break;
    case 't':
      if (!parse_literal("true"))
        return false;
      what = "boolean `true`";
      break;
    case 'f':
      if (!parse_literal("false"))
        return false;
      what = "boolean `false`";
      break;
    case '"': {
      std::string s;
      if (!parse_string(s))
        return false;
      what = describe_string(s);
      break;
    }
    case '[':
      what = "sequence";
      break;
    case '{':
      what = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        JsonNumber num;
        if (!parse_number(num))
          return false;
        what = describe_number(num);
        break;
      }
      return fail_next("expected value");
  }
  std::string message = "invalid type: ";
  message += what;
  message += ", expected ";
  message += expected;
  return fail_here(std::move(message));
}

Result<nlohmann::json, std::string> parse_json_text(std::string_view text) {
  TextParser p(text);
  nlohmann::json v;
  if (!p.parse_value(v))
    return err(p.error_text());
  // Whitespace may follow the value, but "1 2" fails with "trailing characters" at the '2'.
  p.skip_ws();
  if (!p.at_end()) {
    p.fail_next("trailing characters");
    return err(p.error_text());
  }
  return v;
}

std::string describe_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::Signed:
      return "integer `" + std::to_string(n.i) + "`";
    case JsonNumber::Kind::Unsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case JsonNumber::Kind::Float:
      // Plain notation keeps a fraction even for whole values, so a float of 5 reads `5.0` and
      // stays distinct from the integer `5`.
      return "floating point `" + format_plain_double(n.f) + "`";
  }
  return {};
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and fall
  // under the c < 0x20 test. As it is they are copied through, leaving UTF-8 intact.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10)
            out += hex[c >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case T::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + format_plain_double(v.get<double>()) + "`";
    case T::string:
      return describe_string(v.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    default:
      return "byte array";
  }
}

}  // namespace morvalen::json
