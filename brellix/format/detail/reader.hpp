#pragma once
// A strict MessagePack pull reader over one borrowed byte buffer: it reads one value header at
// a time, checks every declared length against the rest of the input, and skips whole values
// within a nesting limit. Errors are kept as text for the caller's decode error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brellix::detail {

// Containers may nest this deep; the outermost one is level 1.
inline constexpr int kMaxNesting = 1023;

enum class Form : std::uint8_t {
  kNil,
  kBool,
  kInt,
  kFloat32,
  kFloat64,
  kStr,
  kBin,
  kArray,
  kMap,
  kExt
};

std::string_view form_name(Form form);

inline bool is_container(Form f) {
  return f == Form::kArray || f == Form::kMap || f == Form::kExt;
}

// One value header. For str and bin the body is in bytes/length; for array and map `length` is
// the element or entry count; an ext value is consumed whole.
struct Header {
  Form form = Form::kNil;
  bool negative = false;     // kInt: value is `i` when set, else `u`
  std::uint64_t u = 0;       // kInt, not negative
  std::int64_t i = 0;        // kInt, negative
  double f = 0.0;            // kFloat32 (widened), kFloat64
  std::uint64_t length = 0;  // str/bin byte count, array/map count
  const std::uint8_t* bytes = nullptr;
  std::size_t offset = 0;  // where the value starts
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : begin_(data), p_(data), end_(data + size) {}

  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  void seek(std::size_t offset) { p_ = begin_ + offset; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

  // Reads one header; str, bin and ext bodies are bounds-checked and stepped over.
  bool next(Header& h);
  // Steps over one whole value that would sit on nesting level `level` if it is a container.
  bool skip_value(int level);
  // Marks a container header read at `level` as too deep when it is.
  bool check_level(const Header& h, int level) {
    if (is_container(h.form) && level > kMaxNesting)
      return too_deep(h);
    return true;
  }

  bool fail(std::string text);
  const std::string& error() const { return error_; }

 private:
  bool next_slow(Header& h);
  bool truncated(std::size_t at);
  bool too_deep(const Header& h);
  // Steps over the elements of the array or map `h` read at `level`.
  bool skip_contents(const Header& h, int level);
  bool take(std::size_t n, const std::uint8_t*& out);

  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::string error_;
};

// The commonest forms are read inline; the rest out of line.

bool valid_utf8_from(const std::uint8_t* s, std::size_t n, std::size_t k);

inline bool valid_utf8(const std::uint8_t* s, std::size_t n) {
  std::size_t k = 0;
  while (k < n && s[k] < 0x80)
    ++k;
  return k == n || valid_utf8_from(s, n, k);
}

inline bool Reader::next(Header& h) {
  // Positive fixints and short strings are most of a depth message.
  if (p_ != end_) {
    const std::uint8_t m = *p_;
    if (m <= 0x7F) {
      h.form = Form::kInt;
      h.negative = false;
      h.u = m;
      h.offset = offset();
      ++p_;
      return true;
    }
    if ((m & 0xE0) == 0xA0) {
      const std::size_t len = m & 0x1F;
      if (static_cast<std::size_t>(end_ - p_) > len) {
        h.form = Form::kStr;
        h.length = len;
        h.bytes = p_ + 1;
        h.offset = offset();
        p_ += 1 + len;
        return true;
      }
    }
  }
  return next_slow(h);
}

inline bool Reader::skip_value(int level) {
  Header h;
  if (!next(h))
    return false;
  if (!check_level(h, level))
    return false;
  if (h.form != Form::kArray && h.form != Form::kMap)
    return true;
  return skip_contents(h, level);
}

}  // namespace brellix::detail
