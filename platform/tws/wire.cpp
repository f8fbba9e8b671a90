/*
 * Turns lists of text fields into length-prefixed frames and back, and writes numbers and flags as
 * text. Outgoing fields are joined by encode_frame and get their length from encode_frame_payload.
 * Incoming bytes gather in FrameBuffer, whose next() cuts out one payload per call, ready for
 * split_fields.
 */
#include "platform/tws/wire.hpp"

#include <charconv>
#include <cmath>

#include "platform/rt/quantity_text.hpp"

namespace morvalen::tws {

std::string encode_frame_payload(std::string_view payload) {
  // The length counts the payload alone, not these four bytes, and must fit 32 bits: 258 bytes
  // give 00 00 01 02.
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out.reserve(4 + payload.size());
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
  out.append(payload);
  return out;
}

std::string encode_frame(const Fields& fields) {
  std::string payload;
  for (const auto& f : fields) {
    payload.append(f);
    // A field must hold no NUL of its own, or split_fields would cut it in two; an empty field
    // comes back as an empty string.
    payload.push_back('\0');
  }
  return encode_frame_payload(payload);
}

Result<Fields> split_fields(std::string_view payload) {
  Fields out;
  std::size_t start = 0;
  while (start < payload.size()) {
    const auto nul = payload.find('\0', start);
    if (nul == std::string_view::npos) {
      return err("message field is not NUL-terminated");
    }
    out.emplace_back(payload.substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

std::optional<std::size_t> FrameBuffer::announced() const {
  if (buf_.size() - pos_ < 4) {
    return std::nullopt;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
  return (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) |
         std::size_t{p[3]};
}

Result<std::optional<std::string>> FrameBuffer::next() {
  const auto announced_length = announced();
  if (!announced_length) {
    return std::optional<std::string>{};
  }
  const std::size_t n = *announced_length;
  // Checked before the payload has arrived. pos_ stays put, so later calls return the same error.
  if (n > kMaxFrameBytes) {
    return err("a message of " + std::to_string(n) + " bytes, over the limit of " +
               rt::byte_limit_text(kMaxFrameBytes));
  }
  if (buf_.size() - pos_ - 4 < n) {
    return std::optional<std::string>{};
  }
  // A copy, so the erase below cannot touch it. A zero-length frame gives an empty string, not an
  // empty optional.
  std::optional<std::string> out(std::in_place, buf_, pos_ + 4, n);
  pos_ += 4 + n;
  // Compact once the consumed prefix dominates, so the buffer does not grow without bound.
  if (pos_ > 65536 && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return out;
}

std::string format_double(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "Infinity" : "-Infinity";
  }
  char buf[64];
  // Fixed notation keeps the text plain decimal; shortest round-trip precision.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general);
  std::string s(buf, res.ptr);
  // 1e6 first comes out as "1e+06" and is rewritten as "1000000"; from 1e15 up the exponent stays.
  if (s.find('e') != std::string::npos && std::fabs(value) < 1e15) {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    s.assign(buf, res.ptr);
  }
  return s;
}

std::string format_bool(bool value) {
  return value ? "1" : "0";
}

}  // namespace morvalen::tws
