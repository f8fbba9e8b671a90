#include "core/dxtrade/broker/dxtrade_broker.hpp"

namespace morvalen::dxtrade {
namespace {

core::BrokerError not_supported(std::string_view operation) {
  return core::BrokerError::config(std::string(operation) +
                                   " is not supported yet for the DXtrade broker");
}

}  // namespace

DxTradeSession DxTradeBroker::session() const {
  return DxTradeSession{f_.base_url, f_.csrf_token, f_.tracking_id, f_.agent, f_.cookies};
}

core::BrokerResult<std::string> DxTradeBroker::place_order(std::string_view, std::string_view,
                                                           std::string_view, double,
                                                           std::optional<double>,
                                                           std::optional<double>, std::string_view,
                                                           std::optional<std::string_view>,
                                                           std::optional<std::string_view>) {
  return err(not_supported("place_order"));
}

core::BrokerResult<std::string> DxTradeBroker::cancel_order(std::string_view, std::string_view) {
  return err(not_supported("cancel_order"));
}

core::BrokerResult<std::string> DxTradeBroker::close_position(std::string_view, std::string_view) {
  return err(not_supported("close_position"));
}

core::BrokerResult<std::vector<core::DxTradeSuggest>> DxTradeBroker::search_symbol(
    std::string_view) {
  return err(not_supported("search_symbol"));
}

core::BrokerResult<core::Instrument> DxTradeBroker::get_instrument_info(std::string_view) {
  return err(not_supported("get_instrument_info"));
}

core::BrokerResult<void> DxTradeBroker::switch_account(std::string_view) {
  return err(not_supported("switch_account"));
}

core::BrokerResult<void> DxTradeBroker::subscribe_quotes(const std::vector<std::string>&) {
  return err(not_supported("subscribe_quotes"));
}

core::BrokerResult<void> DxTradeBroker::subscribe_depth(const std::vector<std::string>&,
                                                        const std::vector<std::string>&) {
  return err(not_supported("subscribe_depth"));
}

core::BrokerResult<void> DxTradeBroker::subscribe_time_and_sales(const std::vector<std::string>&,
                                                                 const std::vector<std::string>&) {
  return err(not_supported("subscribe_time_and_sales"));
}

core::BrokerResult<std::vector<core::Position>> DxTradeBroker::get_positions() {
  return std::vector<core::Position>{};
}

core::BrokerResult<std::vector<core::Order>> DxTradeBroker::get_orders() {
  return std::vector<core::Order>{};
}

core::BrokerResult<void> DxTradeBroker::request_order_history(std::int64_t, std::int64_t) {
  return err(not_supported("request_order_history"));
}

core::BrokerResult<void> DxTradeBroker::request_short_locate(std::string_view, std::int64_t,
                                                             std::string_view) {
  return err(not_supported("request_short_locate"));
}

core::BrokerResult<void> DxTradeBroker::accept_short_locate(std::string_view) {
  return err(not_supported("accept_short_locate"));
}

core::BrokerResult<void> DxTradeBroker::decline_short_locate(std::string_view) {
  return err(not_supported("decline_short_locate"));
}

}  // namespace morvalen::dxtrade
