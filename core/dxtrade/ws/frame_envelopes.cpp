#include "core/dxtrade/ws/frame_envelopes.hpp"

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/ws/frame_split.hpp"
#include "core/dxtrade/ws/log_text.hpp"
#include "core/dxtrade/ws/value_text.hpp"

namespace morvalen::dxtrade {
namespace {

bool all_digits(std::string_view part) {
  for (char c : part) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

bool looks_like_tracking_id(std::string_view part) {
  if (part.size() != 36)
    return false;
  for (char c : part) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-')
      return false;
  }
  return true;
}

template <class Envelope>
std::optional<std::string> walk_frame(std::string_view frame,
                                      Result<Envelope, std::string> (*read)(std::string_view),
                                      const std::function<void(Envelope&&)>& on_envelope) {
  std::optional<std::string> tracking_id;
  for (std::string_view part : split_frame_parts(frame)) {
    if (part.empty() || all_digits(part))
      continue;
    if (!tracking_id && looks_like_tracking_id(part)) {
      tracking_id.emplace(part);
      continue;
    }
    auto envelope = read(part);
    if (envelope) {
      if (core::debug_log_enabled()) {
        std::string line = "[ws] Got message type=";
        line += envelope->type;
        line += " accountId=";
        line += json_compact_text(envelope->accountId);
        core::debug_log_if_enabled(line);
      }
      on_envelope(std::move(*envelope));
      continue;
    }
    if (!core::debug_log_enabled())
      continue;
    std::string line;
    if (part.find('{') != std::string_view::npos) {
      line = "[ws] Failed to parse envelope: ";
      line += envelope.error();
      line += " | raw: ";
      line += first_chars(part, 300);
    } else {
      line = "[ws] Non-JSON frame part (";
      line += std::to_string(part.size());
      line += " chars): ";
      line += first_chars(part, 200);
    }
    core::debug_log_if_enabled(line);
  }
  return tracking_id;
}

}  // namespace

std::optional<std::string> read_frame_envelopes(
    std::string_view frame, const std::function<void(WsEnvelope&&)>& on_envelope) {
  return walk_frame<WsEnvelope>(frame, &read_ws_envelope, on_envelope);
}

std::optional<std::string> read_frame_raw_envelopes(
    std::string_view frame, const std::function<void(RawWsEnvelope&&)>& on_envelope) {
  return walk_frame<RawWsEnvelope>(frame, &read_raw_ws_envelope, on_envelope);
}

}  // namespace morvalen::dxtrade
