// Stream frames from the broker: split, typed and turned into broker events.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/dxtrade/ws/events.hpp"
#include "core/dxtrade/ws/frame.hpp"
#include "core/dxtrade/ws/frame_envelopes.hpp"
#include "core/dxtrade/ws/frame_split.hpp"
#include "core/dxtrade/ws/parse_message.hpp"

namespace {

// The parts, joined again by '|', must give back the frame byte for byte.
void check_split(std::string_view frame) {
  const auto parts = morvalen::dxtrade::split_frame_parts(frame);
  if (parts.empty()) {
    if (!frame.empty())
      std::abort();
    return;
  }
  size_t at = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= frame.size() || frame[at] != '|')
        std::abort();
      ++at;
    }
    if (frame.substr(at, parts[i].size()) != parts[i] || parts[i].data() != frame.data() + at)
      std::abort();
    at += parts[i].size();
  }
  if (at != frame.size())
    std::abort();
}

// A locate without its creation time is stamped with the clock, the one thing two parses of
// the same text may give differently.
morvalen::dxtrade::ParsedFrame without_clock(morvalen::dxtrade::ParsedFrame frame) {
  namespace msg = morvalen::dxtrade::msg;
  for (auto& m : frame.messages) {
    if (auto* u = std::get_if<msg::ShortLocateUpdate>(&m))
      u->request.created_at.clear();
    if (auto* o = std::get_if<msg::ShortLocateOrders>(&m)) {
      for (auto& r : o->requests)
        r.created_at.clear();
    }
  }
  return frame;
}

// Every body built as a tree first: what reading bodies straight from the text must match.
morvalen::dxtrade::ParsedFrame tree_path(std::string_view frame) {
  morvalen::dxtrade::ParsedFrame out;
  out.tracking_id = morvalen::dxtrade::read_frame_envelopes(
      frame, [&out](morvalen::dxtrade::WsEnvelope&& envelope) {
        out.messages.push_back(morvalen::dxtrade::parse_dxtrade_message(std::move(envelope)));
      });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  check_split(frame);
  auto parsed = morvalen::dxtrade::parse_ws_frame(frame);
  // Parsing is a pure function of the text and the clock.
  if (!(without_clock(morvalen::dxtrade::parse_ws_frame(frame)) == without_clock(parsed)))
    std::abort();
  if (!(without_clock(tree_path(frame)) == without_clock(parsed)))
    std::abort();
  // A stream's memo, fed the frame's first half and then the frame twice (the second time
  // every order comes from the memo), reads as a fresh parse does.
  {
    morvalen::dxtrade::OrdersMemo memo;
    (void)morvalen::dxtrade::parse_ws_frame(frame.substr(0, frame.size() / 2), memo);
    for (int i = 0; i < 2; ++i) {
      if (!(without_clock(morvalen::dxtrade::parse_ws_frame(frame, memo)) == without_clock(parsed)))
        std::abort();
    }
  }
  for (auto& message : parsed.messages)
    (void)morvalen::dxtrade::dxtrade_message_to_events(std::move(message));
  return 0;
}
