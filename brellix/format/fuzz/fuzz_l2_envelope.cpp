// Depth-service messages: decoding is pure, and a decoded envelope written again by the small
// encoder below decodes to the same value. Figures are compared through their encoding, so a
// NaN (which equals nothing) is the same NaN both times.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "brellix/format/decode.hpp"

namespace {

using namespace brellix;

// Appends MessagePack to a byte vector. It need not pick the shortest form, but equal values must
// give equal bytes, since the checks below compare encodings. Containers get only a count: the
// caller must then write exactly that many elements, or key and value pairs.
class Writer {
 public:
  void map(std::uint32_t n) { header(n, 0x80, 15, 0xde, 0xdf); }
  void array(std::uint32_t n) { header(n, 0x90, 15, 0xdc, 0xdd); }
  // The length picks the marker: 5 bytes of text start with 0xa5, 40 bytes with d9 28, and 300
  // bytes with da 01 2c.
  void str(std::string_view s) {
    const auto n = static_cast<std::uint32_t>(s.size());
    if (n < 32) {
      out_.push_back(static_cast<std::uint8_t>(0xa0 | n));
    } else if (n <= 0xff) {
      out_.push_back(0xd9);
      be(n, 1);
    } else if (n <= 0xffff) {
      out_.push_back(0xda);
      be(n, 2);
    } else {
      out_.push_back(0xdb);
      be(n, 4);
    }
    out_.insert(out_.end(), s.begin(), s.end());
  }
  // Values of 128 and more always take eight bytes after the marker, so 200 is written as cf and
  // then 00 seven times and c8.
  void uint(std::uint64_t v) {
    if (v < 128) {
      out_.push_back(static_cast<std::uint8_t>(v));
    } else {
      out_.push_back(0xcf);
      be(v, 8);
    }
  }
  void sint(std::int64_t v) {
    // In this range the low byte alone is the encoding: 5 becomes 0x05 and -1 becomes 0xff, which
    // the reader takes as a negative fixint.
    if (v >= -32 && v < 128) {
      out_.push_back(static_cast<std::uint8_t>(v));
    } else {
      out_.push_back(0xd3);
      be(static_cast<std::uint64_t>(v), 8);
    }
  }
  void f64(double v) {
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof v);
    // The raw bits are copied, so the sign of zero and the payload of a NaN reach the output
    // unchanged.
    __builtin_memcpy(&bits, &v, sizeof v);
    out_.push_back(0xcb);
    be(bits, 8);
  }
  void nil() { out_.push_back(0xc0); }
  const std::vector<std::uint8_t>& bytes() const { return out_; }

 private:
  // `fix` holds the marker's high bits and `fix_max` the largest count its low bits can carry:
  // map(5) gives 0x80 | 5 = 0x85, while map(16) gives de 00 10.
  void header(std::uint32_t n, std::uint8_t fix, std::uint32_t fix_max, std::uint8_t m16,
              std::uint8_t m32) {
    if (n <= fix_max) {
      out_.push_back(static_cast<std::uint8_t>(fix | n));
    } else if (n <= 0xffff) {
      out_.push_back(m16);
      be(n, 2);
    } else {
      out_.push_back(m32);
      be(n, 4);
    }
  }
  // Writes the low `n` bytes of `v`, highest first: v = 300 with n = 2 gives 01 2c.
  void be(std::uint64_t v, int n) {
    for (int k = n - 1; k >= 0; --k)
      out_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  std::vector<std::uint8_t> out_;
};

void entry(Writer& w, const SnapshotEntry& e) {
  // The count must match the pairs written below; a new field needs both changed together.
  w.map(5);
  w.str("position");
  w.sint(e.position);
  w.str("side");
  w.str(e.side);
  w.str("price");
  w.f64(e.price);
  w.str("size");
  w.sint(e.size);
  w.str("exchange");
  w.str(e.exchange);
}

// Keys are written in a fixed order, so the result depends only on the envelope's values and not
// on the order of keys in the input.
std::vector<std::uint8_t> encode(const L2Envelope& env) {
  Writer w;
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        // Writes the part shared by all kinds. `fields` counts only the kind's own pairs, and the
        // 3 adds seq, type and symbol: a depth message passes 6 and opens a map of 9.
        auto head = [&](std::uint32_t fields) {
          w.map(fields + 3);
          w.str("seq");
          w.uint(env.seq);
          w.str("type");
          w.str(l2_kind_name(env.message));
          w.str("symbol");
          w.str(m.symbol);
        };
        if constexpr (std::is_same_v<T, L2Depth>) {
          head(6);
          w.str("position");
          w.sint(m.position);
          w.str("operation");
          w.sint(m.operation);
          w.str("side");
          w.str(m.side);
          w.str("price");
          w.f64(m.price);
          w.str("size");
          w.sint(m.size);
          w.str("exchange");
          w.str(m.exchange);
        } else if constexpr (std::is_same_v<T, L2Trade>) {
          head(4);
          w.str("time");
          w.str(m.time);
          w.str("price");
          w.f64(m.price);
          w.str("size");
          w.sint(m.size);
          w.str("exchange");
          w.str(m.exchange);
        } else if constexpr (std::is_same_v<T, L2RtVolume>) {
          head(2);
          w.str("total_volume");
          w.f64(m.total_volume);
          w.str("vwap");
          w.f64(m.vwap);
        } else if constexpr (std::is_same_v<T, L2ContractInfo>) {
          head(3);
          w.str("long_name");
          w.str(m.long_name);
          w.str("industry");
          w.str(m.industry);
          w.str("category");
          w.str(m.category);
        } else if constexpr (std::is_same_v<T, L2Snapshot>) {
          head(2);
          for (const auto* list : {&m.bids, &m.asks}) {
            // The address tells which list this pass is on, so bids and asks share one loop and
            // still get their own keys.
            w.str(list == &m.bids ? "bids" : "asks");
            w.array(static_cast<std::uint32_t>(list->size()));
            for (const SnapshotEntry& e : *list)
              entry(w, e);
          }
        } else if constexpr (std::is_same_v<T, L2DepthStatus>) {
          head(1);
          w.str("message");
          w.str(m.message);
        } else {
          // L2Luld is the one alternative left. Another kind added to the variant would also land
          // here, and would not compile without these members.
          head(3);
          w.str("limit_up");
          w.f64(m.limit_up);
          w.str("limit_down");
          w.f64(m.limit_down);
          w.str("indicator");
          // An absent indicator is written as nil rather than left out, which keeps the field
          // count at 3. An empty string stays distinct from it.
          if (m.indicator)
            w.str(*m.indicator);
          else
            w.nil();
        }
      },
      env.message);
  return w.bytes();
}

// Aborting is what makes libFuzzer report the input as a crash; a plain return would count as a
// pass.
[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto first = decode_l2_envelope(data, size);
  const auto again = decode_l2_envelope(data, size);
  if (first.has_value() != again.has_value())
    fault("two decodes of the same bytes disagree");
  // Both results agree on success from here on, so reading the error or value of either one is
  // valid.
  if (!first.has_value()) {
    if (first.error().text.empty() || first.error().text != again.error().text)
      fault("a refusal without a stable text");
    return 0;
  }
  // The input itself is no yardstick, as it may use other key orders or wider integer forms; the
  // first encoding becomes the reference for both later comparisons.
  const std::vector<std::uint8_t> written = encode(first.value());
  if (encode(again.value()) != written)
    fault("two decodes of the same bytes disagree");
  const auto read_back = decode_l2_envelope(written.data(), written.size());
  if (!read_back.has_value()) {
    // Printed here rather than through `fault`, so that the decoder's own text shows why it
    // refused the bytes.
    std::fprintf(stderr, "re-encoded message refused: %s\n", read_back.error().text.c_str());
    std::abort();
  }
  if (encode(read_back.value()) != written)
    fault("re-encoded message decodes to another value");
  return 0;
}
