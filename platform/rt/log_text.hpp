#pragma once
// Outside text (a peer's, a server's or the page's) made safe to stand in one log line. Every
// log sink runs what it is given through this before it adds its own prefix, colours and line
// feed, so no call site can forget:
// - line feed and carriage return as \n and \r, every other C0 control character, DEL and the
//   C1 control characters as \u00XX, so the text can neither forge or hide lines nor send
//   terminal escapes;
// - a byte that is not part of well-formed UTF-8 as \xNN;
// - everything else (multi-byte UTF-8 included) kept as it is.
// The result holds none of the escaped bytes, so escaping it again changes nothing.
// A bounded form keeps at most `limit` bytes of escaped text, cut on a character boundary, and
// says how many bytes of the input it left out: "...[N bytes left out]" ("1 byte").

#include <charconv>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace morvalen::rt {

// What the console log, the debug log and the standard-error lines keep of a message.
inline constexpr std::size_t kLogTextLimit = 4096;
inline constexpr std::size_t kNoLogTextLimit = std::numeric_limits<std::size_t>::max();

namespace detail {
// The character at s[i]: its length in s through `length`, and its escaped form in `escaped`
// (the size is returned), or 0 when it stands as it is.
std::size_t escape_log_char(std::string_view s, std::size_t i, std::size_t& length,
                            char (&escaped)[6]) noexcept;
}  // namespace detail

// Escapes and bounds one line's text given in pieces, handing the result to `put` piece by
// piece, so a caller can write it without allocating. A character is never split, within a
// piece; one split across two pieces counts as bytes that are not UTF-8.
class LogTextCutter {
 public:
  explicit LogTextCutter(std::size_t limit = kLogTextLimit) noexcept : room_(limit) {}

  template <class Put>
  void write(std::string_view text, Put&& put) {
    if (left_out_ > 0) {
      left_out_ += text.size();
      return;
    }
    std::size_t plain = 0;  // start of the bytes not yet handed on
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t length = 1;
      char escaped[6];
      const std::size_t size = detail::escape_log_char(text, i, length, escaped);
      const std::size_t need = size > 0 ? size : length;
      if (need > room_)
        break;
      room_ -= need;
      if (size > 0) {
        if (i > plain)
          put(text.substr(plain, i - plain));
        put(std::string_view(escaped, size));
        plain = i + length;
      }
      i += length;
    }
    if (i > plain)
      put(text.substr(plain, i - plain));
    left_out_ = text.size() - i;
  }

  // The note on what was left out, if anything was.
  template <class Put>
  void finish(Put&& put) {
    if (left_out_ == 0)
      return;
    char digits[24];
    auto done = std::to_chars(digits, digits + sizeof digits, left_out_);
    put(std::string_view("...["));
    put(std::string_view(digits, static_cast<std::size_t>(done.ptr - digits)));
    put(std::string_view(left_out_ == 1 ? " byte left out]" : " bytes left out]"));
  }

  std::size_t left_out() const noexcept { return left_out_; }

 private:
  std::size_t room_;
  std::size_t left_out_ = 0;
};

// Appends the escaped text, bounded as above.
void append_log_text(std::string& out, std::string_view text, std::size_t limit = kNoLogTextLimit);

inline std::string log_text(std::string_view text, std::size_t limit = kNoLogTextLimit) {
  std::string out;
  out.reserve(text.size() < limit ? text.size() : limit);
  append_log_text(out, text, limit);
  return out;
}

// Whether the text stands in a line as it is: printable ASCII only, within the limit.
bool log_text_is_plain(std::string_view text, std::size_t limit) noexcept;

}  // namespace morvalen::rt
