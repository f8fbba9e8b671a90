#pragma once
// Reading the envelopes of one stream frame in order, with the frame's debug lines.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/dxtrade/ws/envelope.hpp"

namespace morvalen::dxtrade {

// Walks the parts of `frame`: skips empty and all-digit parts (length prefixes), takes the
// first 36-character part of hex digits and dashes as the tracking id, reads every other part
// as an envelope and hands it to `on_envelope` at once. Parts that do not read are logged and
// dropped. Returns the tracking id, if any.
std::optional<std::string> read_frame_envelopes(
    std::string_view frame, const std::function<void(WsEnvelope&&)>& on_envelope);

// The same walk with the same debug lines, each envelope's body left as its text.
std::optional<std::string> read_frame_raw_envelopes(
    std::string_view frame, const std::function<void(RawWsEnvelope&&)>& on_envelope);

}  // namespace morvalen::dxtrade
