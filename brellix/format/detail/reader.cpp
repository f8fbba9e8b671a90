/*
 * Turns the bytes at the cursor into value headers and steps over nested values, refusing input
 * that ends early. The inline `next` handles the commonest forms and hands the rest to
 * `next_slow`, which reads one marker byte and dispatches on it. Bytes after the marker are
 * consumed through `take`, which moves the cursor only once the bounds hold. A failing step
 * records its text through `fail` and returns false, and its callers pass that false straight up.
 */
#include "brellix/format/detail/reader.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "platform/rt/utf8.hpp"

namespace brellix::detail {
namespace {

// Folds `n` bytes, most significant first: 01 02 gives (1 << 8) | 2 = 258. `n` must not exceed 8,
// or the leading bytes are shifted out.
std::uint64_t load_be(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    v = (v << 8) | p[k];
  }
  return v;
}

}  // namespace

std::string_view form_name(Form form) {
  switch (form) {
    case Form::kNil:
      return "nil";
    case Form::kBool:
      return "bool";
    case Form::kInt:
      return "integer";
    case Form::kFloat32:
      return "float 32";
    case Form::kFloat64:
      return "float 64";
    case Form::kStr:
      return "str";
    case Form::kBin:
      return "bin";
    case Form::kArray:
      return "array";
    case Form::kMap:
      return "map";
    case Form::kExt:
      return "ext";
  }
  return "?";
}

// `k` must be the start of a character; `valid_utf8` passes the first non-ASCII byte it met.
bool valid_utf8_from(const std::uint8_t* s, std::size_t n, std::size_t k) {
  while (k < n) {
    // ASCII runs are the common case: eight bytes at a time.
    if (k + 8 <= n) {
      // Copied because `s + k` may be unaligned. The mask tests the top bit of all eight bytes, so
      // byte order does not matter.
      std::uint64_t w;
      std::memcpy(&w, s + k, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        k += 8;
        continue;
      }
    }
    const std::uint8_t c = s[k];
    if (c < 0x80) {
      ++k;
      continue;
    }
    // Zero refuses the text; any other length steps over the whole sequence, which keeps `k` on a
    // character boundary.
    const std::size_t len = morvalen::rt::utf8_sequence_length(
        std::string_view(reinterpret_cast<const char*>(s), n), k);
    if (len == 0)
      return false;
    k += len;
  }
  return true;
}

bool Reader::truncated(std::size_t at) {
  return fail("unexpected end of input at offset " + std::to_string(at));
}

// On failure the cursor and `out` stay untouched, so the reported offset is where the missing
// bytes should have begun.
bool Reader::take(std::size_t n, const std::uint8_t*& out) {
  // Lengths come from the input; never trust one beyond what is left.
  if (static_cast<std::size_t>(end_ - p_) < n)
    return truncated(offset());
  out = p_;
  p_ += n;
  return true;
}

bool Reader::next_slow(Header& h) {
  // The caller may reuse one header, and the branches below set only the fields their form needs.
  h = Header{};
  h.offset = offset();
  if (p_ == end_)
    return truncated(h.offset);
  const std::uint8_t m = *p_++;
  const std::uint8_t* b = nullptr;

  // For str and bin the cursor ends after the body; for array and map it ends on the first
  // element, which the caller must read or skip.
  auto body = [&](Form form, std::size_t length_bytes) -> bool {
    if (!take(length_bytes, b))
      return false;
    h.form = form;
    h.length = load_be(b, length_bytes);
    if (form == Form::kStr || form == Form::kBin) {
      return take(h.length, h.bytes);
    }
    // Every element takes at least one byte: a count beyond the rest is truncated input.
    const std::uint64_t need = form == Form::kMap ? h.length * 2 : h.length;
    // Lengths here have at most four bytes, so doubling one for a map cannot overflow 64 bits.
    if (need > static_cast<std::uint64_t>(end_ - p_))
      return truncated(offset());
    return true;
  };
  // A zero `length_bytes` means the size is `fixed`; otherwise the size read from the input
  // replaces it.
  auto ext = [&](std::size_t length_bytes, std::size_t fixed) -> bool {
    h.form = Form::kExt;
    std::size_t len = fixed;
    if (length_bytes) {
      if (!take(length_bytes, b))
        return false;
      len = load_be(b, length_bytes);
    }
    const std::uint8_t* skipped;
    return take(1 + len, skipped);  // type byte, then data
  };
  auto uint_of = [&](std::size_t n) -> bool {
    if (!take(n, b))
      return false;
    h.form = Form::kInt;
    h.u = load_be(b, n);
    return true;
  };
  auto int_of = [&](std::size_t n) -> bool {
    if (!take(n, b))
      return false;
    h.form = Form::kInt;
    std::uint64_t raw = load_be(b, n);
    // For n = 2 the bytes FF 38 load as 0xFF38; shifting left by 48 puts their sign bit on top,
    // and shifting back gives -200.
    const int shift = static_cast<int>(64 - 8 * n);
    // Sign-extend from n bytes.
    const std::int64_t v = static_cast<std::int64_t>(raw << shift) >> shift;
    if (v < 0) {
      h.negative = true;
      h.i = v;
    } else {
      // Non-negative values go to `u`, just as `uint_of` stores them, so readers need not care
      // which encoding was used.
      h.u = static_cast<std::uint64_t>(v);
    }
    return true;
  };

  if (m <= 0x7F) {
    h.form = Form::kInt;
    h.u = m;
    return true;
  }
  // The marker is itself the two's complement value: 0xFF is -1, 0xE0 is -32.
  if (m >= 0xE0) {
    h.form = Form::kInt;
    h.negative = true;
    h.i = static_cast<std::int8_t>(m);
    return true;
  }
  if ((m & 0xF0) == 0x80) {
    h.form = Form::kMap;
    h.length = m & 0x0F;
    if (h.length * 2 > static_cast<std::uint64_t>(end_ - p_))
      return truncated(offset());
    return true;
  }
  if ((m & 0xF0) == 0x90) {
    h.form = Form::kArray;
    h.length = m & 0x0F;
    if (h.length > static_cast<std::uint64_t>(end_ - p_))
      return truncated(offset());
    return true;
  }
  // `next` takes short strings that fit, so one arriving from there is cut off and `take` reports
  // it.
  if ((m & 0xE0) == 0xA0) {
    h.form = Form::kStr;
    h.length = m & 0x1F;
    return take(h.length, h.bytes);
  }
  switch (m) {
    case 0xC0:
      h.form = Form::kNil;
      return true;
    case 0xC1:
      return fail("reserved byte 0xc1 at offset " + std::to_string(h.offset));
    // Both markers give the same form; only the byte at `offset` tells them apart.
    case 0xC2:
    case 0xC3:
      h.form = Form::kBool;
      return true;
    case 0xC4:
      return body(Form::kBin, 1);
    case 0xC5:
      return body(Form::kBin, 2);
    case 0xC6:
      return body(Form::kBin, 4);
    case 0xC7:
      return ext(1, 0);
    case 0xC8:
      return ext(2, 0);
    case 0xC9:
      return ext(4, 0);
    case 0xCA: {
      if (!take(4, b))
        return false;
      h.form = Form::kFloat32;
      h.f = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(load_be(b, 4))));
      return true;
    }
    case 0xCB: {
      if (!take(8, b))
        return false;
      h.form = Form::kFloat64;
      h.f = std::bit_cast<double>(load_be(b, 8));
      return true;
    }
    case 0xCC:
      return uint_of(1);
    case 0xCD:
      return uint_of(2);
    case 0xCE:
      return uint_of(4);
    case 0xCF:
      return uint_of(8);
    case 0xD0:
      return int_of(1);
    case 0xD1:
      return int_of(2);
    case 0xD2:
      return int_of(4);
    case 0xD3:
      return int_of(8);
    case 0xD4:
      return ext(0, 1);
    case 0xD5:
      return ext(0, 2);
    case 0xD6:
      return ext(0, 4);
    case 0xD7:
      return ext(0, 8);
    case 0xD8:
      return ext(0, 16);
    case 0xD9:
      return body(Form::kStr, 1);
    case 0xDA:
      return body(Form::kStr, 2);
    case 0xDB:
      return body(Form::kStr, 4);
    case 0xDC:
      return body(Form::kArray, 2);
    case 0xDD:
      return body(Form::kArray, 4);
    case 0xDE:
      return body(Form::kMap, 2);
    // The tests before the switch leave only 0xC0 to 0xDF, so nothing but 0xDF gets here.
    default:  // 0xDF
      return body(Form::kMap, 4);
  }
}

// The first text wins, so a later failure cannot hide the original cause. The constant false lets
// callers write `return fail(...)`.
bool Reader::fail(std::string text) {
  if (error_.empty())
    error_ = std::move(text);
  return false;
}

bool Reader::too_deep(const Header& h) {
  return fail("containers nested deeper than " + std::to_string(kMaxNesting) +
              " levels at offset " + std::to_string(h.offset));
}

bool Reader::skip_contents(const Header& container, int level) {
  // Iterative, so that a deep value cannot exhaust the stack: pending[t] counts the values
  // still to read inside the container opened at depth t (t = 0 is `container` itself).
  std::array<std::uint64_t, kMaxNesting + 2> pending;
  int top = 0;
  pending[0] = container.form == Form::kMap ? container.length * 2 : container.length;
  while (top >= 0) {
    if (pending[top] == 0) {
      --top;
      continue;
    }
    // Counted off before reading, so a nested container is already settled in its parent when its
    // own slot runs out.
    --pending[top];
    Header h;
    if (!next(h))
      return false;
    // Values inside the container at depth `top` sit one level below it: with `level` 1 and `top`
    // 0, that is level 2.
    if (!check_level(h, level + top + 1))
      return false;
    if (h.form == Form::kArray || h.form == Form::kMap) {
      // Ext values are already consumed whole and empty containers have nothing to read, so
      // neither gets a slot. The level check above also keeps `top` inside `pending`.
      const std::uint64_t n = h.form == Form::kMap ? h.length * 2 : h.length;
      if (n)
        pending[++top] = n;
    }
  }
  return true;
}

}  // namespace brellix::detail
