#include "core/dxtrade/ws/frame.hpp"

#include "core/dxtrade/ws/frame_envelopes.hpp"
#include "core/dxtrade/ws/parse_message.hpp"

namespace morvalen::dxtrade {

ParsedFrame parse_ws_frame(std::string_view frame) {
  ParsedFrame out;
  out.tracking_id = read_frame_envelopes(frame, [&out](WsEnvelope&& envelope) {
    out.messages.push_back(parse_dxtrade_message(std::move(envelope)));
  });
  return out;
}

}  // namespace morvalen::dxtrade
