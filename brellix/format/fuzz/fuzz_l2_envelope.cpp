// Depth-service messages: decoding is pure, so the same bytes always give the same verdict.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "brellix/format/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto first = brellix::decode_l2_envelope(data, size);
  const auto again = brellix::decode_l2_envelope(data, size);
  if (first.has_value() != again.has_value())
    std::abort();
  if (first.has_value()) {
    // Values are not compared: a NaN price never equals itself.
    if (first.value().seq != again.value().seq)
      std::abort();
    (void)brellix::l2_kind_name(first.value().message);
  } else if (first.error().text.empty()) {
    // A refusal always says why.
    std::abort();
  }
  return 0;
}
