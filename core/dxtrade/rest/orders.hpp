#pragma once
// The order operations: place (a logged pre-check, then the order), cancel and close. Each
// answers the server's body text or an Http error; none follows a redirect, so an expired
// session sent to a log-in page is never taken for a placed order.

#include <string>

#include "core/broker/broker.hpp"
#include "core/dxtrade/rest/order_body.hpp"
#include "core/dxtrade/rest/rest_context.hpp"

namespace morvalen::dxtrade {

core::BrokerResult<std::string> dxtrade_place_order(const DxTradeRestContext& c,
                                                    const OrderArgs& order);
core::BrokerResult<std::string> dxtrade_cancel_order(const DxTradeRestContext& c,
                                                     std::string_view account_id,
                                                     std::string_view order_chain_id);
core::BrokerResult<std::string> dxtrade_close_position(const DxTradeRestContext& c,
                                                       std::string_view position_code,
                                                       std::string_view symbol);

// The pre-check's log line for its answer.
std::string precheck_line(std::uint16_t status, const std::string& body);

}  // namespace morvalen::dxtrade
