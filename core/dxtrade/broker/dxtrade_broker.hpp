#pragma once
// DxTradeBroker: the Broker of one DXtrade connection. It holds the session the connect made
// (base URL, CSRF token, tracking id, HTTP agent, the cookie jar and the selected account,
// both shared with the stream thread) and sends every operation as a REST call on it.

#include <optional>
#include <string>

#include "core/broker/broker.hpp"
#include "core/dxtrade/rest/rest_context.hpp"
#include "core/dxtrade/session/cookie_jar.hpp"
#include "core/dxtrade/session/request.hpp"
#include "core/dxtrade/stream/stream_context.hpp"
#include "core/dxtrade/stream/stream_lists.hpp"
#include "core/dxtrade/stream/timings.hpp"
#include "platform/net/http_agent.hpp"

namespace morvalen::dxtrade {

struct DxTradeBrokerFields {
  std::string base_url;  // no trailing '/'
  std::string csrf_token;
  std::string tracking_id;
  std::optional<std::string> default_stock_route;
  net::HttpAgent agent;
  net::HttpAgent precheck_agent;  // the order pre-check's short time limit
  DxTradeCookieJar cookies;
  SharedAccountId account_id;
  bool allow_live = false;
  DxTradeTimings timings;
  StreamLists lists;  // what the stream delivered, shared with the stream thread
};

class DxTradeBroker final : public core::Broker {
 public:
  explicit DxTradeBroker(DxTradeBrokerFields fields);

  core::BrokerResult<std::string> place_order(
      std::string_view symbol, std::string_view side, std::string_view order_type, double quantity,
      std::optional<double> limit_price, std::optional<double> stop_price,
      std::string_view time_in_force, std::optional<std::string_view> position_effect,
      std::optional<std::string_view> instrument_id) override;
  core::BrokerResult<std::string> cancel_order(std::string_view account_id,
                                               std::string_view order_chain_id) override;
  core::BrokerResult<std::string> close_position(std::string_view position_code,
                                                 std::string_view symbol) override;
  core::BrokerResult<std::vector<core::DxTradeSuggest>> search_symbol(
      std::string_view query) override;
  core::BrokerResult<core::Instrument> get_instrument_info(std::string_view symbol) override;
  core::BrokerResult<void> switch_account(std::string_view account_id) override;
  core::BrokerResult<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
  core::BrokerResult<void> subscribe_depth(const std::vector<std::string>& add,
                                           const std::vector<std::string>& remove) override;
  core::BrokerResult<void> subscribe_time_and_sales(
      const std::vector<std::string>& add, const std::vector<std::string>& remove) override;
  // Positions and orders arrive on the stream; these answer what it delivered last for the
  // selected account, so that a refresh leaves the stream's lists in place. They fail, as
  // orders do, while the stream's current account is another one.
  core::BrokerResult<std::vector<core::Position>> get_positions() override;
  core::BrokerResult<std::vector<core::Order>> get_orders() override;
  std::string broker_name() const override { return "dxtrade"; }
  core::BrokerResult<void> request_order_history(std::int64_t from, std::int64_t to) override;
  core::BrokerResult<void> request_short_locate(std::string_view symbol, std::int64_t quantity,
                                                std::string_view destination) override;
  core::BrokerResult<void> accept_short_locate(std::string_view request_id) override;
  core::BrokerResult<void> decline_short_locate(std::string_view request_id) override;
  // The stream thread ends on its own once the application drops the event channel.
  void disconnect() override {}

  const DxTradeBrokerFields& fields() const { return f_; }
  const DxTradeRestContext& rest() const { return rest_; }

 private:
  DxTradeBrokerFields f_;
  DxTradeRestContext rest_;
};

}  // namespace morvalen::dxtrade
