#include "core/dxtrade/ws/envelope.hpp"

#include <tuple>

#include "core/records/record.hpp"

namespace morvalen::core {

template <>
struct RecordInfo<dxtrade::WsEnvelope> {
  static constexpr std::string_view name = "WsEnvelope";
  static constexpr auto fields =
      std::make_tuple(field<TextKind, &dxtrade::WsEnvelope::type>("type", "type", Missing::Required,
                                                                  Missing::Required),
                      field<AnyKind, &dxtrade::WsEnvelope::accountId>("accountId", "accountId"),
                      field<AnyKind, &dxtrade::WsEnvelope::body>("body", "body"));
};

// The body as its text: checked with the grammar and nesting limit that building it applies.
struct CheckedTextKind {
  using type = std::string_view;
  static bool from_text(json::TextParser& p, type& out) {
    const size_t start = p.pos();
    if (!p.skip_value())
      return false;
    out = p.text().substr(start, p.pos() - start);
    return true;
  }
};

// Keys, positions, requirements and name as for WsEnvelope, so that errors read the same.
template <>
struct RecordInfo<dxtrade::RawWsEnvelope> {
  static constexpr std::string_view name = "WsEnvelope";
  static constexpr auto fields =
      std::make_tuple(field<TextKind, &dxtrade::RawWsEnvelope::type>(
                          "type", "type", Missing::Required, Missing::Required),
                      field<AnyKind, &dxtrade::RawWsEnvelope::accountId>("accountId", "accountId"),
                      field<CheckedTextKind, &dxtrade::RawWsEnvelope::body_text>("body", "body"));
};

}  // namespace morvalen::core

namespace morvalen::dxtrade {

Result<WsEnvelope, std::string> read_ws_envelope(std::string_view text) {
  return core::read_record_text<WsEnvelope>(text);
}

Result<RawWsEnvelope, std::string> read_raw_ws_envelope(std::string_view text) {
  auto raw = core::read_record_text<RawWsEnvelope>(text);
  if (raw)
    raw->part = text;
  return raw;
}

WsEnvelope with_parsed_body(RawWsEnvelope raw) {
  WsEnvelope out{std::move(raw.type), std::move(raw.accountId), nullptr};
  if (raw.body_text.empty())
    return out;
  auto body = json::parse_json_text(raw.body_text);
  if (body) {
    out.body = std::move(*body);
    return out;
  }
  // Not reached: the body was checked by the same grammar one level deeper. The full reader
  // stays the authority all the same.
  auto full = read_ws_envelope(raw.part);
  return full ? std::move(*full) : std::move(out);
}

}  // namespace morvalen::dxtrade
