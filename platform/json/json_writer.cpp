/*
 * Turns doubles, strings and whole nlohmann JSON trees into text, and gives JsonWriter the same
 * helpers for building JSON piece by piece. Doubles are first split into digits and a decimal
 * exponent, from which a layout is chosen. Text for JSON strings is escaped, and bytes that are
 * not valid UTF-8 are replaced on the way. The writer's methods share out_ and one comma flag, so
 * callers must issue keys, values and begin and end calls in an order that forms valid JSON;
 * nothing here checks it.
 */
#include "platform/json/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/rt/utf8.hpp"

namespace morvalen::json {
namespace {

// Shortest round-trip digits of a finite, non-zero |d| and the decimal exponent kk such that
// 10^(kk-1) <= |d| < 10^kk.
struct Digits {
  char buf[32];
  int len = 0;
  int kk = 0;
};

// Reads the digits and exponent back out of to_chars' scientific form. For 123.45 that is
// "1.2345e+02", giving digits "12345", exponent 2 and kk 3. The sign is dropped here, so callers
// write it themselves, and they handle zero before calling.
Digits shortest_digits(double d) {
  Digits r;
  char tmp[64];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, std::fabs(d), std::chars_format::scientific);
  const char* p = tmp;
  const char* end = res.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.')
      r.buf[r.len++] = *p;
    ++p;
  }
  int exp = 0;
  if (p < end) {
    ++p;
    bool neg = false;
    // from_chars does not accept a leading '+', so the sign is consumed by hand and applied
    // afterwards.
    if (p < end && (*p == '+' || *p == '-'))
      neg = *p++ == '-';
    std::from_chars(p, end, exp);
    if (neg)
      exp = -exp;
  }
  // Trailing zeros would raise len and so change which layout the callers pick; one digit is kept
  // in any case.
  while (r.len > 1 && r.buf[r.len - 1] == '0')
    --r.len;
  r.kk = exp + 1;
  return r;
}

void append_exponent(std::string& out, int e) {
  out += 'e';
  out += std::to_string(e);
}

const char kHex[] = "0123456789abcdef";

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Writes a finite double so that it still reads as a floating-point number: a fraction or an
// exponent is present in each layout. The JSON value and number paths test isfinite before
// calling.
void append_shortest_double(std::string& out, double d) {
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  if (d < 0)
    out += '-';
  Digits g = shortest_digits(d);
  std::string_view digits(g.buf, static_cast<size_t>(g.len));
  const int n = g.len;
  const int kk = g.kk;
  const int k = kk - n;
  // Whole numbers of up to 16 digits: 100 has digits "1", kk 3 and k 2, giving "100.0". 1e15 is
  // still written out, while 1e16 has kk 17 and becomes "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (n == 1) {
    out += digits;
    append_exponent(out, kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    append_exponent(out, kk - 1);
  }
}

std::string format_shortest_double(double d) {
  std::string s;
  append_shortest_double(s, d);
  return s;
}

// Uses no exponent at any size, so 1e-7 gives "0.0000001" and very large values give hundreds of
// digits. NaN and infinities come out as words, which are not JSON numbers.
std::string format_plain_double(double d) {
  if (std::isnan(d))
    return "NaN";
  if (std::isinf(d))
    return d < 0 ? "-inf" : "inf";
  std::string out;
  if (d == 0)
    return std::signbit(d) ? "-0.0" : "0.0";
  if (d < 0)
    out += '-';
  Digits g = shortest_digits(d);
  std::string_view digits(g.buf, static_cast<size_t>(g.len));
  const int n = g.len;
  const int kk = g.kk;
  if (kk >= n) {
    out += digits;
    out.append(static_cast<size_t>(kk - n), '0');
    out += ".0";
  } else if (kk > 0) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  }
  return out;
}

// Bytes that need no change are not copied one at a time: they extend a run that starts at run and
// is flushed when a byte must be escaped or replaced.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  size_t run = 0;  // start of the pending run copied verbatim
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A length of 0 is treated as an invalid sequence. Only one byte is then skipped, so the
      // byte after it is examined afresh and valid text there survives.
      size_t len = rt::utf8_sequence_length(text, i);
      if (len > 0) {
        i += len;
        continue;
      }
      out.append(text.data() + run, i - run);
      out += kReplacement;
      run = ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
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
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    run = ++i;
  }
  // Flushes the last run; without this, text after the final escape, or a string with no escapes,
  // would be lost.
  out.append(text.data() + run, i - run);
  out += '"';
}

// Replaces invalid bytes but escapes nothing, so the result is plain text, not JSON. It can
// outgrow the reserved size, because a replacement is longer than the byte it stands for.
std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t len = rt::utf8_sequence_length(text, i);
    if (len == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  return out;
}

void append_json_value(std::string& out, const nlohmann::json& root) {
  // Iterative, so that a deeply nested value cannot exhaust the stack.
  struct Frame {
    // Points into the caller's tree without owning it, so the tree must stay unchanged during the
    // walk.
    const nlohmann::json* container;
    nlohmann::json::const_iterator it;
    bool first;
  };
  std::vector<Frame> stack;
  auto scalar = [&out](const nlohmann::json& v) {
    switch (v.type()) {
      case nlohmann::json::value_t::null:
        out += "null";
        break;
      case nlohmann::json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
      case nlohmann::json::value_t::number_integer:
        out += std::to_string(v.get<int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(v.get<uint64_t>());
        break;
      case nlohmann::json::value_t::number_float: {
        double d = v.get<double>();
        // JSON has no NaN or infinity, so these become null.
        if (std::isfinite(d))
          append_shortest_double(out, d);
        else
          out += "null";
        break;
      }
      case nlohmann::json::value_t::string:
        append_json_string(out, v.get_ref<const std::string&>());
        break;
      default:
        out += "null";  // binary and discarded values have no JSON text
    }
  };
  // Writes a scalar at once, but for a container only the opening bracket; the loop below writes
  // its contents. For {"a":[1,2]}, the inner array is pushed after the key, finished and popped
  // before the object closes.
  auto open = [&](const nlohmann::json& v) {
    if (v.is_object() || v.is_array()) {
      out += v.is_object() ? '{' : '[';
      stack.push_back({&v, v.cbegin(), true});
    } else {
      scalar(v);
    }
  };
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.container->cend()) {
      out += f.container->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (!f.first)
      out += ',';
    f.first = false;
    const bool is_object = f.container->is_object();
    // The frame moves on before the child is opened, because pushing a child may reallocate the
    // stack and leave f dangling.
    auto it = f.it++;
    if (is_object) {
      append_json_string(out, it.key());
      out += ':';
    }
    open(*it);  // may invalidate `f`
  }
}

std::string json_text(const nlohmann::json& value) {
  std::string out;
  append_json_value(out, value);
  return out;
}

// Writes the separator owed by an earlier sibling. The flag is false after an opening bracket or a
// key and true after a finished value.
void JsonWriter::comma() {
  if (need_comma_)
    out_ += ',';
}

void JsonWriter::begin_object() {
  comma();
  out_ += '{';
  need_comma_ = false;
}
// A closed container is itself a finished value, so the flag is set whatever it was inside. That
// is why one flag is enough for any nesting depth.
void JsonWriter::end_object() {
  out_ += '}';
  need_comma_ = true;
}
void JsonWriter::begin_array() {
  comma();
  out_ += '[';
  need_comma_ = false;
}
void JsonWriter::end_array() {
  out_ += ']';
  need_comma_ = true;
}
// Clearing the flag keeps the value that follows from being preceded by a comma after the colon.
void JsonWriter::key(std::string_view name) {
  comma();
  append_json_string(out_, name);
  out_ += ':';
  need_comma_ = false;
}
void JsonWriter::null() {
  comma();
  out_ += "null";
  need_comma_ = true;
}
void JsonWriter::boolean(bool v) {
  comma();
  out_ += v ? "true" : "false";
  need_comma_ = true;
}
void JsonWriter::integer(int64_t v) {
  comma();
  // The longest 64-bit values take 20 characters, sign included, so 24 bytes are enough.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}
void JsonWriter::unsigned_integer(uint64_t v) {
  comma();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}
void JsonWriter::number(double v) {
  comma();
  if (std::isfinite(v))
    append_shortest_double(out_, v);
  else
    out_ += "null";
  need_comma_ = true;
}
void JsonWriter::string(std::string_view v) {
  comma();
  append_json_string(out_, v);
  need_comma_ = true;
}
void JsonWriter::value(const nlohmann::json& v) {
  comma();
  append_json_value(out_, v);
  need_comma_ = true;
}
// The text goes in unescaped and unchecked, so it must be one complete JSON value.
void JsonWriter::raw(std::string_view json_text) {
  comma();
  out_ += json_text;
  need_comma_ = true;
}
// A present but non-finite number also ends up as null, through number().
void JsonWriter::number_or_null(const std::optional<double>& v) {
  if (v)
    number(*v);
  else
    null();
}
void JsonWriter::integer_or_null(const std::optional<int64_t>& v) {
  if (v)
    integer(*v);
  else
    null();
}
void JsonWriter::string_or_null(const std::optional<std::string>& v) {
  if (v)
    string(*v);
  else
    null();
}
void JsonWriter::boolean_or_null(const std::optional<bool>& v) {
  if (v)
    boolean(*v);
  else
    null();
}

nlohmann::json json_number(double v) {
  if (!std::isfinite(v))
    return nullptr;
  return v;
}

// Repairs the text up front, since nlohmann's dump throws on invalid UTF-8 by default.
nlohmann::json json_string(std::string_view v) {
  return to_valid_utf8(v);
}

}  // namespace morvalen::json
