/*
 * Implements the readers and debug printers of the scalar kinds, those that do not wrap another
 * kind. Each reader comes in a pair: from_value checks the type of a parsed value and reports
 * through err, while from_text looks at the next character and lets the parser hold the error. The
 * integer kinds share two templates, so their range rules and messages stay alike. The lenient
 * kinds hand the choice of what counts as usable to the parse functions of field_readers.hpp.
 */
#include "core/records/record.hpp"

#include <cmath>
#include <limits>

#include "core/records/field_readers.hpp"

namespace morvalen::core {
namespace record_detail {

// For Position and 14 this gives "struct Position with 14 elements"; a count of 1 uses the
// singular.
std::string array_expectation(std::string_view record, size_t count) {
  std::string s = "struct ";
  s += record;
  s += " with ";
  s += std::to_string(count);
  s += count == 1 ? " element" : " elements";
  return s;
}

}  // namespace record_detail

namespace {

using record_detail::invalid_type;

// A JSON number can start with no other character, so one look ahead is enough to tell a number
// from other types.
bool is_number_start(char c) {
  return c == '-' || (c >= '0' && c <= '9');
}

// Integer rule shared by i64 and i32: integers in range, "invalid value" beyond it,
// "invalid type" for fractions and other types.
template <class T>
bool integer_from_value(const nlohmann::json& v, T& out, std::string& err,
                        std::string_view expected) {
  using L = std::numeric_limits<T>;
  // is_number_integer is also true for unsigned values, so this test has to come first; otherwise
  // values above the int64_t maximum would be read through the signed type.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // For i32, 3000000000 is above 2147483647 and is refused as an invalid value. For u64 the
    // limit is the type's own maximum, so nothing is refused here.
    if (u > static_cast<uint64_t>(L::max())) {
      err = "invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(expected);
      return false;
    }
    out = static_cast<T>(u);
    return true;
  }
  // A value built in code can be stored as signed and still be positive, so both limits are
  // checked. For u64, -5 is outside.
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    // Compared in the signed type only where the limits fit it (not for u64's maximum).
    bool outside = std::is_unsigned_v<T>
                       ? i < 0
                       : i < static_cast<int64_t>(L::min()) || i > static_cast<int64_t>(L::max());
    if (outside) {
      err = "invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(expected);
      return false;
    }
    out = static_cast<T>(i);
    return true;
  }
  // A number such as 1.0 is stored as floating point, so it ends here too, although it has no
  // fractional part.
  err = invalid_type(json::describe_value(v), expected);
  return false;
}

// Text counterpart of integer_from_value, with the same messages. A first character that cannot
// start a number is a type error; after that the parser's classification of the number picks the
// range check.
template <class T>
bool integer_from_text(json::TextParser& p, T& out, std::string_view expected) {
  using L = std::numeric_limits<T>;
  if (!is_number_start(p.peek()))
    return p.invalid_type(expected);
  json::JsonNumber n;
  if (!p.parse_number(n))
    return false;
  switch (n.kind) {
    case json::JsonNumber::Kind::Unsigned:
      if (n.u > static_cast<uint64_t>(L::max()))
        return p.fail_here("invalid value: integer `" + std::to_string(n.u) + "`, expected " +
                           std::string(expected));
      out = static_cast<T>(n.u);
      return true;
    case json::JsonNumber::Kind::Signed:
      // Only the lower limit is tested, so this counts on the parser using Signed for negative
      // numbers alone. For u64 the lower limit is 0 and every negative number fails.
      if (n.i < static_cast<int64_t>(L::min()))
        return p.fail_here("invalid value: integer `" + std::to_string(n.i) + "`, expected " +
                           std::string(expected));
      out = static_cast<T>(n.i);
      return true;
    case json::JsonNumber::Kind::Float:
      break;
  }
  return p.fail_here(invalid_type(json::describe_number(n), expected));
}

// NaN and the infinities are handled first, so format_plain_double gets finite numbers only.
void debug_double(std::string& out, double d) {
  if (std::isnan(d))
    out += "NaN";
  else if (std::isinf(d))
    out += d < 0 ? "-inf" : "inf";
  else
    out += json::format_plain_double(d);
}

}  // namespace

// The 7 is the length of "string " with its space, so abc becomes "abc" in quotes. If
// describe_string changes that prefix, the count has to change with it.
void debug_quoted(std::string& out, std::string_view s) {
  // describe_string gives `string "..."`; keep the quoted part.
  out += json::describe_string(s).substr(7);
}

bool TextKind::from_value(const nlohmann::json& v, type& out, std::string& err) {
  if (!v.is_string()) {
    err = invalid_type(json::describe_value(v), expected);
    return false;
  }
  out = v.get_ref<const std::string&>();
  return true;
}
bool TextKind::from_text(json::TextParser& p, type& out) {
  if (p.peek() != '"')
    return p.invalid_type(expected);
  return p.parse_string(out);
}

bool NumberKind::from_value(const nlohmann::json& v, type& out, std::string& err) {
  if (!v.is_number()) {
    err = invalid_type(json::describe_value(v), expected);
    return false;
  }
  // Integers are accepted and converted; beyond 2^53 a double cannot hold each of them exactly.
  out = v.get<double>();
  return true;
}
bool NumberKind::from_text(json::TextParser& p, type& out) {
  if (!is_number_start(p.peek()))
    return p.invalid_type(expected);
  json::JsonNumber n;
  if (!p.parse_number(n))
    return false;
  out = n.as_double();
  return true;
}
void NumberKind::debug(std::string& out, const type& v) {
  debug_double(out, v);
}

bool IntegerKind::from_value(const nlohmann::json& v, type& out, std::string& err) {
  return integer_from_value(v, out, err, expected);
}
bool IntegerKind::from_text(json::TextParser& p, type& out) {
  return integer_from_text(p, out, expected);
}

bool Integer32Kind::from_value(const nlohmann::json& v, type& out, std::string& err) {
  return integer_from_value(v, out, err, expected);
}
bool Integer32Kind::from_text(json::TextParser& p, type& out) {
  return integer_from_text(p, out, expected);
}

bool UnsignedKind::from_value(const nlohmann::json& v, type& out, std::string& err) {
  return integer_from_value(v, out, err, expected);
}
bool UnsignedKind::from_text(json::TextParser& p, type& out) {
  return integer_from_text(p, out, expected);
}

bool FlagKind::from_value(const nlohmann::json& v, type& out, std::string& err) {
  if (!v.is_boolean()) {
    err = invalid_type(json::describe_value(v), expected);
    return false;
  }
  out = v.get<bool>();
  return true;
}
bool FlagKind::from_text(json::TextParser& p, type& out) {
  char c = p.peek();
  if (c == 't') {
    // Set before the literal is checked, so out has meaning only when the call returns true.
    out = true;
    return p.parse_literal("true");
  }
  if (c == 'f') {
    out = false;
    return p.parse_literal("false");
  }
  return p.invalid_type(expected);
}

nlohmann::json AnyKind::to_value(const type& v) {
  // Round-trip through our own writer so that invalid UTF-8 and non-finite numbers inside the
  // held value cannot make a later dump throw.
  std::string text;
  json::append_json_value(text, v);
  json::TextParser p(text);
  nlohmann::json out;
  if (!p.parse_value(out))
    return nullptr;  // deeper than the parser accepts
  return out;
}

bool LenientNumberKind::from_value(const nlohmann::json& v, type& out, std::string&) {
  out = parse_lenient_number(v);
  return true;
}
bool LenientNumberKind::from_text(json::TextParser& p, type& out) {
  if (is_number_start(p.peek())) {
    json::JsonNumber n;
    if (!p.parse_number(n))
      return false;
    out = n.as_double();
    return true;
  }
  // Strings, null, arrays and the rest give none, but the value still has to be passed over so
  // that the parser stands behind it. A fault found on the way fails the read.
  out.reset();
  return p.skip_value();
}
void LenientNumberKind::debug(std::string& out, const type& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  debug_double(out, *v);
  out += ')';
}

bool NanTolerantNumberKind::from_value(const nlohmann::json& v, type& out, std::string& err) {
  auto r = parse_nan_tolerant_number(v);
  if (!r) {
    err = std::move(r).error();
    return false;
  }
  out = *r;
  return true;
}
// Takes null, a number or a string that parse_nan_tolerant_text accepts. Other types are errors
// here, where LenientNumberKind would turn them into none.
bool NanTolerantNumberKind::from_text(json::TextParser& p, type& out) {
  char c = p.peek();
  if (c == 'n') {
    out.reset();
    return p.parse_literal("null");
  }
  if (is_number_start(c)) {
    json::JsonNumber n;
    if (!p.parse_number(n))
      return false;
    out = n.as_double();
    return true;
  }
  if (c == '"') {
    std::string s;
    if (!p.parse_string(s))
      return false;
    auto r = parse_nan_tolerant_text(s);
    if (!r)
      return p.fail_here(std::move(r).error());
    out = *r;
    return true;
  }
  return p.invalid_type("a float or the string \"NaN\"");
}

bool LenientTextKind::from_value(const nlohmann::json& v, type& out, std::string&) {
  out = parse_lenient_text(v);
  return true;
}
bool LenientTextKind::from_text(json::TextParser& p, type& out) {
  char c = p.peek();
  if (c == '"')
    return p.parse_string(out.emplace());
  if (c == 'n') {
    out.reset();
    return p.parse_literal("null");
  }
  if (is_number_start(c)) {
    json::JsonNumber n;
    if (!p.parse_number(n))
      return false;
    // The text is rebuilt from the parsed number and not copied from the input, so its spelling
    // can differ from what was sent.
    switch (n.kind) {
      case json::JsonNumber::Kind::Signed:
        out = std::to_string(n.i);
        break;
      case json::JsonNumber::Kind::Unsigned:
        out = std::to_string(n.u);
        break;
      case json::JsonNumber::Kind::Float:
        out = json::format_shortest_double(n.f);
        break;
    }
    return true;
  }
  // Booleans, arrays and objects get here. They are parsed in full and judged by the same function
  // as in from_value, which keeps both routes in agreement.
  nlohmann::json v;
  if (!p.parse_value(v))
    return false;
  out = parse_lenient_text(v);
  return true;
}
void LenientTextKind::debug(std::string& out, const type& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  debug_quoted(out, *v);
  out += ')';
}

}  // namespace morvalen::core
