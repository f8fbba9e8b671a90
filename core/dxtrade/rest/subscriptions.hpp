#pragma once
// What steers the server's stream: the account switch, the quote, depth and time-and-sales
// registrations and the order-history request. The registrations and the history request
// only log their outcome and always succeed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/broker/broker.hpp"
#include "core/dxtrade/rest/rest_context.hpp"

namespace morvalen::dxtrade {

// Selects the account on the server, then in the broker. A refused switch fails and leaves the
// selected account as it was.
core::BrokerResult<void> dxtrade_switch_account(const DxTradeRestContext& c,
                                                std::string_view account_id);

core::BrokerResult<void> dxtrade_subscribe_quotes(const DxTradeRestContext& c,
                                                  const std::vector<std::string>& symbols);
core::BrokerResult<void> dxtrade_subscribe_depth(const DxTradeRestContext& c,
                                                 const std::vector<std::string>& add,
                                                 const std::vector<std::string>& remove);
core::BrokerResult<void> dxtrade_subscribe_time_and_sales(const DxTradeRestContext& c,
                                                          const std::vector<std::string>& add,
                                                          const std::vector<std::string>& remove);
core::BrokerResult<void> dxtrade_request_order_history(const DxTradeRestContext& c,
                                                       std::int64_t from, std::int64_t to);

// The registration bodies.
std::string instruments_body(const std::vector<std::string>& symbols);
std::string quotes_body(const std::vector<std::string>& symbols);
std::string depth_body(const std::vector<std::string>& add, const std::vector<std::string>& remove);
std::string time_and_sales_body(const std::vector<std::string>& add,
                                const std::vector<std::string>& remove);

}  // namespace morvalen::dxtrade
