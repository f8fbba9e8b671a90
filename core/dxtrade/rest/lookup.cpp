/*
 * Runs both look-ups in the same steps: build a URL under the session's base address, send a GET,
 * check the status and give the body to a core deserializer. Transport, status and parse failures
 * all come back as BrokerError::http, so only the text tells them apart.
 */
#include "core/dxtrade/rest/lookup.hpp"

namespace morvalen::dxtrade {

core::BrokerResult<std::vector<core::DxTradeSuggest>> dxtrade_search_symbol(
    const DxTradeRestContext& c, std::string_view query) {
  const std::string url = c.session.base_url + "/api/suggest/multiasset?" +
                          query_pair("text", query) +
                          "&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE";
  auto sent = dxtrade_request(c.session, "GET", url, "");
  if (!sent)
    return err(core::BrokerError::http(sent.error().text));
  // Anything below 400 goes on to the parser, so a 302 with a body it refuses is reported as a
  // parse error.
  if (sent->status >= 400) {
    return err(core::BrokerError::http("search_symbol HTTP " + std::to_string(sent->status) + " " +
                                       sent->body));
  }
  auto read = core::deserialize_multi_asset_suggest_response(sent->body);
  if (!read)
    return err(core::BrokerError::http("search_symbol parse error: " + read.error()));
  // The list is a member of the parsed answer, so without the move it would be copied.
  return std::move(read->root.suggests);
}

core::BrokerResult<core::Instrument> dxtrade_instrument_info(const DxTradeRestContext& c,
                                                             std::string_view symbol) {
  const std::string url = c.session.base_url + "/api/instruments/info?" +
                          query_pair("symbol", symbol) +
                          "&timezoneOffset=-300&withExDividends=true";
  auto sent = dxtrade_request(c.session, "GET", url, "");
  if (!sent)
    return err(core::BrokerError::http(sent.error().text));
  if (sent->status >= 400) {
    return err(core::BrokerError::http("get_instrument_info HTTP " + std::to_string(sent->status) +
                                       " " + sent->body));
  }
  // There is no empty result here: a body the deserializer refuses becomes an error.
  auto read = core::deserialize_instrument_text(sent->body);
  if (!read)
    return err(core::BrokerError::http("get_instrument_info parse error: " + read.error()));
  return std::move(*read);
}

}  // namespace morvalen::dxtrade
