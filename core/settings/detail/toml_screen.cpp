// Screening of settings text: a small lexer that knows strings and comments, and rejects what
// TOML never allows where the library would trip over it.

#include "core/settings/detail/toml_screen.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace morvalen::core::detail {

namespace {

bool is_control(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f;
}

bool is_bare_key_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Printable ASCII that TOML has a use for outside strings and comments.
bool is_toml_char(unsigned char c) {
  if (is_bare_key_char(c)) {
    return true;
  }
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '=':
    case '.':
    case ',':
    case '+':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
    case '#':
    case '"':
    case '\'':
      return true;
    default:
      return false;
  }
}

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) {
    return false;
  }
  for (std::size_t k = at; k < at + n; ++k) {
    if (s[k] < '0' || s[k] > '9') {
      return false;
    }
  }
  return true;
}

bool ends_value(std::string_view s, std::size_t at) {
  if (at == s.size()) {
    return true;
  }
  switch (s[at]) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case ',':
    case ']':
    case '}':
    case '#':
      return true;
    default:
      return false;
  }
}

// "HH:MM:SS" with an optional fraction; the length read, or 0.
std::size_t time_length(std::string_view s, std::size_t at) {
  if (!digits(s, at, 2) || at + 2 >= s.size() || s[at + 2] != ':' || !digits(s, at + 3, 2) ||
      at + 5 >= s.size() || s[at + 5] != ':' || !digits(s, at + 6, 2)) {
    return 0;
  }
  std::size_t n = 8;
  if (at + n < s.size() && s[at + n] == '.') {
    std::size_t f = 0;
    while (digits(s, at + n + 1 + f, 1)) {
      ++f;
    }
    if (f == 0) {
      return 0;
    }
    n += 1 + f;
  }
  return n;
}

// A value that starts like a date or a time must be one in full: the library's date and time
// readers assume the digits are where they belong. Nothing when it is fine or not date-like.
std::optional<std::size_t> bad_date_time(std::string_view s, std::size_t at) {
  const bool date_like = digits(s, at, 4) && at + 4 < s.size() && s[at + 4] == '-';
  const bool time_like = digits(s, at, 2) && at + 2 < s.size() && s[at + 2] == ':';
  if (time_like) {
    const auto n = time_length(s, at);
    return n != 0 && ends_value(s, at + n) ? std::nullopt : std::optional(at);
  }
  if (!date_like) {
    return std::nullopt;
  }
  if (!digits(s, at + 5, 2) || at + 7 >= s.size() || s[at + 7] != '-' || !digits(s, at + 8, 2)) {
    // A number with a '-' after four digits is no number either; let the date rule fail it.
    return at;
  }
  std::size_t i = at + 10;
  if (i < s.size() && (s[i] == 'T' || s[i] == 't' || (s[i] == ' ' && digits(s, i + 1, 1)))) {
    const auto n = time_length(s, i + 1);
    if (n == 0) {
      return at;
    }
    i += 1 + n;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
      ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      if (!digits(s, i + 1, 2) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2)) {
        return at;
      }
      i += 6;
    }
  }
  return ends_value(s, i) ? std::nullopt : std::optional(at);
}

// How a value may begin: a string, an array, an inline table, a boolean, inf or nan, a number
// or a date.
bool is_value_start(unsigned char c) {
  return c == '"' || c == '\'' || c == '[' || c == '{' || c == 't' || c == 'f' || c == 'i' ||
         c == 'n' || c == '+' || c == '-' || (c >= '0' && c <= '9');
}

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

Position position_of(std::string_view text, std::size_t at) {
  Position p;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      ++p.column;
    }
  }
  return p;
}

std::string failure(std::string_view text, std::size_t at, const std::string& what) {
  const auto p = position_of(text, at);
  return "TOML parse error at line " + std::to_string(p.line) + ", column " +
         std::to_string(p.column) + ": " + what;
}

}  // namespace

std::optional<std::string> screen_toml(std::string_view text) {
  // A carriage return only ever ends a line, with its line feed.
  for (std::size_t at = text.find('\r'); at != std::string_view::npos;
       at = text.find('\r', at + 1)) {
    if (at + 1 == text.size() || text[at + 1] != '\n') {
      return failure(text, at, "a carriage return without a line feed");
    }
  }
  enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };
  In in = In::Code;
  // A key must start next: after the '[' or '[[' that opens a table header.
  bool key_expected = false;
  bool line_start = true;  // only blanks so far on this line (outside strings)
  bool in_header = false;
  // Arrays ('[') and inline tables ('{') open in a value, innermost last.
  std::string open;
  bool value_expected = false;  // inside an array, after its '[' or a ','
  bool value_start = false;     // the next token is a value
  // The last character of code before this one on the line ('"' for a string): a string may
  // only open where a key or a value starts, else the library's idea of where strings are
  // differs from ours.
  char before = 0;
  bool in_value = false;  // past the '=' of a key-value pair, until its line or pair ends

  std::size_t i = 0;
  auto starts = [&](std::string_view s) { return text.substr(i, s.size()) == s; };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (in) {
      case In::Comment:
        if (c == '\n') {
          in = In::Code;
          line_start = true;
        } else if (is_control(c) && c != '\t' && c != '\r') {
          return failure(text, i, "control character in a comment");
        }
        ++i;
        continue;
      case In::Basic:
      case In::Literal: {
        const char quote = in == In::Basic ? '"' : '\'';
        if (c == '\n' || (is_control(c) && c != '\t') || c == '\r') {
          return failure(text, i, "control character or line break in a string");
        }
        if (in == In::Basic && c == '\\') {
          if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            return failure(text, i, "invalid escape");
          }
          i += 2;  // an escaped character is the library's to judge, but never a quote
          continue;
        }
        if (c == static_cast<unsigned char>(quote)) {
          in = In::Code;
        }
        ++i;
        continue;
      }
      case In::MultiBasic:
      case In::MultiLiteral: {
        const std::string_view end = in == In::MultiBasic ? "\"\"\"" : "'''";
        if (is_control(c) && c != '\t' && c != '\n' && c != '\r') {
          return failure(text, i, "control character in a string");
        }
        if (in == In::MultiBasic && c == '\\') {
          // A line-ending backslash trims the blanks and line breaks after it; the library
          // stumbles on a non-ASCII character there, as on one escaped.
          std::size_t k = i + 1;
          while (k < text.size() &&
                 (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n')) {
            ++k;
          }
          if (k < text.size() && static_cast<unsigned char>(text[k]) >= 0x80) {
            return failure(text, k, "invalid escape");
          }
          i = k > i + 1 ? k : i + 2;
          continue;
        }
        if (starts(end)) {
          in = In::Code;
          i += 3;
          while (i < text.size() && text[i] == end[0]) {
            ++i;  // up to two quotes more belong to the string
          }
          continue;
        }
        ++i;
        continue;
      }
      case In::Code:
        break;
    }
    if (c >= 0x80) {
      return failure(text, i, "a character outside a string that TOML does not allow here");
    }
    if (is_control(c)) {
      return failure(text, i, "control character");
    }
    if (!is_toml_char(c)) {
      return failure(text, i,
                     "unexpected character '" + std::string(1, static_cast<char>(c)) + "'");
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '\n') {
      if (key_expected) {
        return failure(text, i, "a table name was expected");
      }
      line_start = true;
      before = 0;
      if (open.empty()) {
        in_value = false;
      }
      ++i;
      continue;
    }
    if (key_expected && !is_bare_key_char(c) && c != '"' && c != '\'') {
      return failure(text, i, "a table name was expected");
    }
    if (c == '#') {
      in = In::Comment;  // what is expected after the comment stays expected
      ++i;
      continue;
    }
    key_expected = false;
    if (value_expected && c == '}') {
      return failure(text, i, "a value was expected");
    }
    if ((value_expected || value_start) && c >= '0' && c <= '9') {
      if (auto bad = bad_date_time(text, i)) {
        return failure(text, *bad, "invalid date or time");
      }
    }
    if (value_start && !is_value_start(c)) {
      return failure(text, i, "a value was expected");
    }
    if (c == '=' && !in_header) {
      if (in_value) {
        return failure(text, i, "unexpected '='");
      }
      in_value = true;
    }
    value_expected = false;
    value_start = c == '=' && !in_header;
    const bool at_line_start = line_start;
    line_start = false;
    const char prev = before;
    before = static_cast<char>(c);
    if ((c == '"' || c == '\'') && prev != 0 && prev != '[' && prev != '{' && prev != ',' &&
        prev != '=' && prev != '.') {
      return failure(text, i, "a quote where no key or value starts");
    }
    const bool multi = starts("\"\"\"") || starts("'''");
    const bool in_array = !open.empty() && open.back() == '[' && !in_header;
    if (multi && prev != '=' && !(in_array && (prev == 0 || prev == '[' || prev == ','))) {
      return failure(text, i, "a multi-line string where a key belongs");
    }
    if (c == '"') {
      in = starts("\"\"\"") ? In::MultiBasic : In::Basic;
      i += in == In::MultiBasic ? 3 : 1;
      continue;
    }
    if (c == '\'') {
      in = starts("'''") ? In::MultiLiteral : In::Literal;
      i += in == In::MultiLiteral ? 3 : 1;
      continue;
    }
    if (c == '[' && at_line_start && open.empty() && !in_header) {
      i += starts("[[") ? 2 : 1;
      in_header = true;
      key_expected = true;
      continue;
    }
    if (c == '[' || c == '{') {
      open.push_back(static_cast<char>(c));
      value_expected = c == '[';
    } else if (c == ']' && in_header && open.empty()) {
      in_header = false;
      i += starts("]]") ? 2 : 1;
      continue;
    } else if ((c == ']' || c == '}') && !open.empty()) {
      open.pop_back();
    } else if (c == ',' && !open.empty() && open.back() == '[') {
      value_expected = true;
    } else if (c == ',' && !open.empty() && open.back() == '{') {
      in_value = false;  // the next pair of the inline table
    }
    if (c == '{') {
      in_value = false;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace morvalen::core::detail

namespace morvalen::core::detail {

namespace {

// The code point of the UTF-8 sequence at s[i] and its length (U+FFFD and 1 for a stray byte).
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) {
    return {0xfffd, 1};
  }
  std::uint32_t cp = b & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xc0) != 0x80) {
      return {0xfffd, 1};
    }
    cp = (cp << 6) | (c & 0x3f);
  }
  return {cp, len};
}

void append_escape(std::string& out, std::uint32_t cp) {
  char buf[12];
  if (cp <= 0xffff) {
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(cp));
  }
  out += buf;
}

}  // namespace

std::string ascii_toml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  auto starts = [&](std::string_view s) { return text.substr(i, s.size()) == s; };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      // A comment's letters do not matter; only its line end does.
      while (i < text.size() && text[i] != '\n') {
        out += static_cast<unsigned char>(text[i]) < 0x80 ? text[i] : '?';
        i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : code_point_at(text, i).second;
      }
      continue;
    }
    if (c != '"' && c != '\'') {
      out += c;
      ++i;
      continue;
    }
    const bool literal = c == '\'';
    const std::string_view quote =
        literal ? (starts("'''") ? "'''" : "'") : (starts("\"\"\"") ? "\"\"\"" : "\"");
    const bool multi = quote.size() == 3;
    i += quote.size();
    std::size_t end = i;  // the closing quote
    if (literal) {
      end = std::min(text.find(quote, i), text.size());
    } else {
      while (end < text.size() && text.substr(end, quote.size()) != quote) {
        end += text[end] == '\\' ? 2 : 1;
      }
      end = std::min(end, text.size());
    }
    // Up to two quotes more before a multi-line string's end belong to it.
    for (int extra = 0; multi && extra < 2 && end + 3 < text.size() && text[end + 3] == quote[0];
         ++extra) {
      ++end;
    }
    const std::string_view body = text.substr(i, end - i);
    const bool plain = std::all_of(body.begin(), body.end(),
                                   [](char b) { return static_cast<unsigned char>(b) < 0x80; });
    const std::string_view basic_quote = multi ? "\"\"\"" : "\"";
    out += plain ? quote : basic_quote;
    for (std::size_t k = 0; k < body.size();) {
      const auto b = static_cast<unsigned char>(body[k]);
      if (b >= 0x80) {
        const auto [cp, len] = code_point_at(body, k);
        append_escape(out, cp);
        k += len;
        continue;
      }
      if (literal && !plain && (body[k] == '\\' || body[k] == '"')) {
        out += '\\';  // the literal string becomes a basic one
      }
      out += body[k];
      ++k;
    }
    i = end;
    if (i < text.size()) {
      out += plain ? quote : basic_quote;
      i += quote.size();
    }
  }
  return out;
}

}  // namespace morvalen::core::detail
