#include "core/dxtrade/ws/frame.hpp"

#include "core/dxtrade/ws/frame_envelopes.hpp"
#include "core/dxtrade/ws/parse_message.hpp"

namespace morvalen::dxtrade {

namespace {

ParsedFrame parse(std::string_view frame, OrdersMemo* memo) {
  ParsedFrame out;
  // A busy day's ORDERS body holds thousands of orders: building it as a tree first costs
  // several times the reading. Both ways give the same messages; the raw way checks each body
  // twice, which costs small frames more than it saves, so only frames that may hold ORDERS
  // take it.
  if (frame.find("\"ORDERS\"") == std::string_view::npos) {
    out.tracking_id = read_frame_envelopes(frame, [&out](WsEnvelope&& envelope) {
      out.messages.push_back(parse_dxtrade_message(std::move(envelope)));
    });
    return out;
  }
  out.tracking_id = read_frame_raw_envelopes(frame, [&out, memo](RawWsEnvelope&& raw) {
    if (auto orders = memo ? parse_orders_text(raw, *memo) : parse_orders_text(raw)) {
      out.messages.push_back(std::move(*orders));
      return;
    }
    out.messages.push_back(parse_dxtrade_message(with_parsed_body(std::move(raw))));
  });
  return out;
}

}  // namespace

ParsedFrame parse_ws_frame(std::string_view frame) {
  return parse(frame, nullptr);
}

ParsedFrame parse_ws_frame(std::string_view frame, OrdersMemo& memo) {
  return parse(frame, &memo);
}

}  // namespace morvalen::dxtrade
