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

bool valid_utf8(const std::uint8_t* bytes, std::size_t length);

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
  bool check_level(const Header& h, int level);

  bool fail(std::string text);
  const std::string& error() const { return error_; }

 private:
  bool truncated(std::size_t at);
  bool take(std::size_t n, const std::uint8_t*& out);

  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::string error_;
};

inline bool is_container(Form f) {
  return f == Form::kArray || f == Form::kMap || f == Form::kExt;
}

}  // namespace brellix::detail
