/*
 * Sends orders, cancels and closes over REST and returns the server's answer body or an error.
 * Placing an order and closing a position first ask order_account for the account, and stop there
 * if it fails, before anything is sent. An order then goes out in two requests with one payload: a
 * pre-check whose outcome is only logged, and the order itself. The final answer of all three
 * operations passes through judged.
 */
#include "core/dxtrade/rest/orders.hpp"

#include <charconv>

#include "core/dxtrade/rest/order_account.hpp"
#include "core/dxtrade/rest/request_id.hpp"
#include "core/dxtrade/ws/log_text.hpp"
#include "platform/json/text_parser.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::dxtrade {
namespace {

// The decimal point is always ".", whatever the process locale (printf's %f follows it).
std::string fixed(double v, int decimals) {
  char buf[512];  // a double in fixed form with a few decimals fits whatever its size
  // to_chars writes no terminating zero, so the string has to end at r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

void order_line(const std::string& text) {
  rt::stderr_line(text);
}

// A redirect is refused as well: it is no acceptance of the request.
core::BrokerResult<std::string> judged(Result<DxTradeResponse, net::HttpTransportError> sent,
                                       std::string_view rejected) {
  // A failed transport has no status or body to report, so its own text is passed on without the
  // "rejected" prefix.
  if (!sent)
    return err(core::BrokerError::http(sent.error().text));
  if (sent->status >= 300) {
    return err(core::BrokerError::http(std::string(rejected) + ": HTTP " +
                                       std::to_string(sent->status) + " " + sent->body));
  }
  return std::move(sent->body);
}

}  // namespace

// Only a numeric resultingBP is required for the short form; a missing or mistyped effect counts
// as 0 and a missing flag as false. With status 200, {"resultingBP":1234.5} gives "[order]
// pre-check (200): resultingBP=1234.50, estimatedBPEffect=0.0000, PDT=false".
std::string precheck_line(std::uint16_t status, const std::string& body) {
  auto doc = json::parse_json_text(body);
  if (doc && doc->is_object()) {
    const nlohmann::json& d = *doc;
    auto bp = d.find("resultingBP");
    if (bp != d.end() && bp->is_number()) {
      auto effect = d.find("estimatedBPEffect");
      const double e = effect != d.end() && effect->is_number() ? effect->get<double>() : 0.0;
      bool pdt = false;
      auto metrics = d.find("metrics");
      if (metrics != d.end() && metrics->is_object()) {
        auto p = metrics->find("potentialDayTrader");
        pdt = p != metrics->end() && p->is_boolean() && p->get<bool>();
      }
      return "[order] pre-check (" + std::to_string(status) +
             "): resultingBP=" + fixed(bp->get<double>(), 2) +
             ", estimatedBPEffect=" + fixed(e, 4) + ", PDT=" + (pdt ? "true" : "false");
    }
  }
  // Text that is not JSON, not an object or without a numeric resultingBP ends up here, cut so
  // that a long answer cannot flood the log.
  return "[order] pre-check response (" + std::to_string(status) +
         "): " + std::string(first_chars(body, 500));
}

core::BrokerResult<std::string> dxtrade_place_order(const DxTradeRestContext& c,
                                                    const OrderArgs& order) {
  auto selected = order_account(c);
  if (!selected)
    return err(std::move(selected).error());
  // With no account selected the order still goes out, with an empty accountId.
  const std::string account = selected->value_or("");
  const std::string request_id = order_request_id(c.session.tracking_id);
  // Built once, so the pre-check and the order carry the same request id and the same values.
  const std::string payload = order_body(order, account, c.default_stock_route, request_id);
  order_line("[order] payload: " + payload);

  // Logged only; its own short limit keeps it from holding the order back.
  const std::string precheck_url = c.session.base_url + "/api/prospectiveMetrics/orders/single";
  order_line("[order] POST " + precheck_url + " (pre-check)");
  // Uses the separate precheck context, not the session one that sends the order. An error status
  // such as 400 is logged like any other answer, and the order follows.
  auto checked = dxtrade_request(c.precheck, "POST", precheck_url, payload);
  if (!checked) {
    order_line("[order] pre-check failed (continuing): " + checked.error().text);
  } else {
    order_line(precheck_line(checked->status, checked->body));
  }

  const std::string url = c.session.base_url + "/api/orders/single";
  order_line("[order] POST " + url + " (order)");
  return judged(dxtrade_request(c.session, "POST", url, payload, RequestRedirects::Refuse),
                "Order rejected");
}

// The caller names the account and order_account is not asked, so a cancel can still go out while
// the selected account and the stream's current one differ.
core::BrokerResult<std::string> dxtrade_cancel_order(const DxTradeRestContext& c,
                                                     std::string_view account_id,
                                                     std::string_view order_chain_id) {
  const std::string url = c.session.base_url + "/api/orders/cancel?" +
                          query_pair("accountId", account_id) + "&" +
                          query_pair("orderChainId", order_chain_id);
  return judged(dxtrade_request(c.session, "DELETE", url, "", RequestRedirects::Refuse),
                "Cancel rejected");
}

core::BrokerResult<std::string> dxtrade_close_position(const DxTradeRestContext& c,
                                                       std::string_view position_code,
                                                       std::string_view symbol) {
  auto account = order_account(c);
  if (!account)
    return err(std::move(account).error());
  // Unlike an order, a close without a selected account omits accountId instead of sending it
  // empty. The request id is made anew for each call.
  const std::string body =
      close_body(*account, std::string(position_code), std::string(symbol), close_request_id());
  const std::string url = c.session.base_url + "/api/positions/close";
  return judged(dxtrade_request(c.session, "POST", url, body, RequestRedirects::Refuse),
                "Close rejected");
}

}  // namespace morvalen::dxtrade
