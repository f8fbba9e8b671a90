/*
 * Implements the broker interface by passing nearly every call straight to a REST function, all of
 * them given the same context, rest_, which the constructor builds out of f_. That context carries
 * the session, the selected account and the stream's lists, so calls made through one broker see
 * the same account. Positions and orders take another path: they send no request and answer from
 * the lists the stream filled, once order_account has agreed on the account. Errors come back as
 * results and are passed on unchanged.
 */
#include "core/dxtrade/broker/dxtrade_broker.hpp"

#include "core/dxtrade/rest/lookup.hpp"
#include "core/dxtrade/rest/order_account.hpp"
#include "core/dxtrade/rest/orders.hpp"
#include "core/dxtrade/rest/short_locate.hpp"
#include "core/dxtrade/rest/subscriptions.hpp"

namespace morvalen::dxtrade {
namespace {

// Copies the viewed characters into an owned string, so that the order does not depend on the
// caller's buffer. An absent value stays absent, while a present but empty view becomes an empty
// string.
std::optional<std::string> text(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

}  // namespace

// The member order in the class matters: f_ is declared before rest_ and so is initialised first,
// and rest_ reads f_ because `fields` has been moved from by then. The two sessions differ in
// their agent alone, the second using the pre-check's agent with its short time limit.
DxTradeBroker::DxTradeBroker(DxTradeBrokerFields fields)
    : f_(std::move(fields)),
      rest_{
          DxTradeSession{f_.base_url, f_.csrf_token, f_.tracking_id, f_.agent, f_.cookies},
          DxTradeSession{f_.base_url, f_.csrf_token, f_.tracking_id, f_.precheck_agent, f_.cookies},
          f_.default_stock_route, f_.account_id, f_.lists} {}

core::BrokerResult<std::string> DxTradeBroker::place_order(
    std::string_view symbol, std::string_view side, std::string_view order_type, double quantity,
    std::optional<double> limit_price, std::optional<double> stop_price,
    std::string_view time_in_force, std::optional<std::string_view> position_effect,
    std::optional<std::string_view> instrument_id) {
  // The values are matched by position, and several neighbours share a type, such as side and
  // order_type or the two optional prices. Swapping two of those would still compile and send a
  // different order.
  const OrderArgs order{
      std::string(symbol), std::string(side), std::string(order_type),    quantity,
      limit_price,         stop_price,        std::string(time_in_force), text(position_effect),
      text(instrument_id)};
  return dxtrade_place_order(rest_, order);
}

core::BrokerResult<std::string> DxTradeBroker::cancel_order(std::string_view account_id,
                                                            std::string_view order_chain_id) {
  return dxtrade_cancel_order(rest_, account_id, order_chain_id);
}

core::BrokerResult<std::string> DxTradeBroker::close_position(std::string_view position_code,
                                                              std::string_view symbol) {
  return dxtrade_close_position(rest_, position_code, symbol);
}

core::BrokerResult<std::vector<core::DxTradeSuggest>> DxTradeBroker::search_symbol(
    std::string_view query) {
  return dxtrade_search_symbol(rest_, query);
}

core::BrokerResult<core::Instrument> DxTradeBroker::get_instrument_info(std::string_view symbol) {
  return dxtrade_instrument_info(rest_, symbol);
}

// Later orders on the same context go to the account chosen here: the connect tests switch from A1
// to L1 and then find L1 in the order's body.
core::BrokerResult<void> DxTradeBroker::switch_account(std::string_view account_id) {
  return dxtrade_switch_account(rest_, account_id);
}

core::BrokerResult<void> DxTradeBroker::subscribe_quotes(const std::vector<std::string>& symbols) {
  return dxtrade_subscribe_quotes(rest_, symbols);
}

core::BrokerResult<void> DxTradeBroker::subscribe_depth(const std::vector<std::string>& add,
                                                        const std::vector<std::string>& remove) {
  return dxtrade_subscribe_depth(rest_, add, remove);
}

core::BrokerResult<void> DxTradeBroker::subscribe_time_and_sales(
    const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  return dxtrade_subscribe_time_and_sales(rest_, add, remove);
}

// While the selected account and the stream's disagree, the lists would be filed under an
// account they do not belong to.
core::BrokerResult<std::vector<core::Position>> DxTradeBroker::get_positions() {
  auto account = order_account(rest_);
  if (!account)
    return err(std::move(account).error());
  // The lists are read under the id that was just checked, not under one fetched again, so the
  // answer belongs to the account the check was made for.
  return f_.lists.positions(*account);
}

core::BrokerResult<std::vector<core::Order>> DxTradeBroker::get_orders() {
  auto account = order_account(rest_);
  if (!account)
    return err(std::move(account).error());
  return f_.lists.orders(*account);
}

core::BrokerResult<void> DxTradeBroker::request_order_history(std::int64_t from, std::int64_t to) {
  return dxtrade_request_order_history(rest_, from, to);
}

// The destination parameter is left unnamed because the request is made from the symbol and
// quantity alone.
core::BrokerResult<void> DxTradeBroker::request_short_locate(std::string_view symbol,
                                                             std::int64_t quantity,
                                                             std::string_view) {
  return dxtrade_request_short_locate(rest_, symbol, quantity);
}

core::BrokerResult<void> DxTradeBroker::accept_short_locate(std::string_view request_id) {
  return dxtrade_accept_short_locate(rest_, request_id);
}

core::BrokerResult<void> DxTradeBroker::decline_short_locate(std::string_view request_id) {
  return dxtrade_decline_short_locate(rest_, request_id);
}

}  // namespace morvalen::dxtrade
