/*
 * Binds the readers declared in the header to their record types and hands the input on to one of
 * three shared templates. read_record takes a single parsed value, read_record_list a parsed
 * array, and read_record_text raw JSON text for the symbol search. The functions keep no state and
 * add no checks of their own: the keys and required marks stand in the RecordInfo tables, and
 * results and errors are passed back unchanged.
 */
#include "core/wire/dxtrade_wire.hpp"

namespace morvalen::core {

WireResult<AccountsBody> deserialize_accounts_body(const nlohmann::json& body) {
  return read_record<AccountsBody>(body);
}
WireResult<AccountMetricsBody> deserialize_account_metrics_body(const nlohmann::json& body) {
  return read_record<AccountMetricsBody>(body);
}
WireResult<ShortLocateDestinationsBody> deserialize_short_locate_destinations_body(
    const nlohmann::json& body) {
  return read_record<ShortLocateDestinationsBody>(body);
}
WireResult<ShortLocateUpdateBody> deserialize_short_locate_update_body(const nlohmann::json& body) {
  return read_record<ShortLocateUpdateBody>(body);
}
WireResult<DefaultRoutesBody> deserialize_default_routes_body(const nlohmann::json& body) {
  return read_record<DefaultRoutesBody>(body);
}
WireResult<UserSettingsBody> deserialize_user_settings_body(const nlohmann::json& body) {
  return read_record<UserSettingsBody>(body);
}
// For a list, the template argument is the element type, while the result is a vector of it.
WireResult<std::vector<QuoteWire>> deserialize_quotes(const nlohmann::json& body) {
  return read_record_list<QuoteWire>(body);
}
WireResult<std::vector<TradeWire>> deserialize_trades(const nlohmann::json& body) {
  return read_record_list<TradeWire>(body);
}
WireResult<std::vector<SummaryWire>> deserialize_summaries(const nlohmann::json& body) {
  return read_record_list<SummaryWire>(body);
}
WireResult<std::vector<ShortLocateOrderWire>> deserialize_short_locate_orders(
    const nlohmann::json& body) {
  return read_record_list<ShortLocateOrderWire>(body);
}
WireResult<std::vector<LadderBookWire>> deserialize_ladder_books(const nlohmann::json& body) {
  return read_record_list<LadderBookWire>(body);
}
WireResult<std::vector<TimeAndSaleSymbolWire>> deserialize_time_and_sale_symbols(
    const nlohmann::json& body) {
  return read_record_list<TimeAndSaleSymbolWire>(body);
}
WireResult<DxTradeAccount> deserialize_dxtrade_account(const nlohmann::json& value) {
  return read_record<DxTradeAccount>(value);
}
WireResult<LadderSymbolWire> deserialize_ladder_symbol_wire(const nlohmann::json& value) {
  return read_record<LadderSymbolWire>(value);
}
WireResult<std::vector<TimeAndSaleEntryWire>> deserialize_time_and_sale_entries(
    const nlohmann::json& value) {
  return read_record_list<TimeAndSaleEntryWire>(value);
}
// Takes text, so a syntax error can come out of this call; the readers above get values whose
// parsing is already done.
WireResult<MultiAssetSuggestResponse> deserialize_multi_asset_suggest_response(
    std::string_view response_text) {
  return read_record_text<MultiAssetSuggestResponse>(response_text);
}
WireResult<MultiAssetRoot> deserialize_multi_asset_root(std::string_view root_text) {
  return read_record_text<MultiAssetRoot>(root_text);
}

}  // namespace morvalen::core
