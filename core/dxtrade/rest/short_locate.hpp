#pragma once
// The trader's side of a short-sale locate: issue a request, accept or decline the offered
// quote. Each is one POST with its values in the query; the locate itself arrives on the
// stream. Every request and answer goes to the debug log, cookie names but never values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/broker/broker.hpp"
#include "core/dxtrade/rest/rest_context.hpp"

namespace morvalen::dxtrade {

core::BrokerResult<void> dxtrade_request_short_locate(const DxTradeRestContext& c,
                                                      std::string_view symbol,
                                                      std::int64_t quantity);
core::BrokerResult<void> dxtrade_accept_short_locate(const DxTradeRestContext& c,
                                                     std::string_view locate_id);
core::BrokerResult<void> dxtrade_decline_short_locate(const DxTradeRestContext& c,
                                                      std::string_view locate_id);

// "REJECTED: {label} rejected by broker ({detail})" from a JSON body's non-empty "message"
// (else "error"); none for any other body.
std::optional<std::string> rejection_text(const std::string& body, const std::string& label);

// "[sls] Cookie keys: ["a", "b"] (len=N)"; values never written.
void log_cookie_keys(const CookieMap& cookies);

}  // namespace morvalen::dxtrade
