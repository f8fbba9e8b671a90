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

}  // namespace morvalen::core

namespace morvalen::dxtrade {

Result<WsEnvelope, std::string> read_ws_envelope(std::string_view text) {
  return core::read_record_text<WsEnvelope>(text);
}

}  // namespace morvalen::dxtrade
