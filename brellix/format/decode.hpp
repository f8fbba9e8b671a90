#pragma once
// decode_l2_envelope: turns the bytes of one depth-service message into an L2Envelope, or into
// a decode error with a display text. Pure: no state, no log, safe from any task.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "brellix/format/messages.hpp"
#include "platform/rt/result.hpp"

namespace brellix {

struct L2DecodeError {
  std::string text;
};

using L2DecodeResult = morvalen::Result<L2Envelope, L2DecodeError>;

// `bytes` is one complete message; bytes after the envelope map are ignored.
L2DecodeResult decode_l2_envelope(std::span<const std::uint8_t> bytes);
L2DecodeResult decode_l2_envelope(const std::uint8_t* data, std::size_t size);

}  // namespace brellix
