/*
 * Sends the three short-locate actions through one shared routine. Each public function only fills
 * a LocateOp with its path and wording; run() posts it, logs it and turns the answer into success
 * or an Http error. A refusal can come in two ways: as a failure status inside a successful
 * answer, or as an HTTP status of 300 and above, whose body goes through rejection_text. The
 * account is read from the shared selection at the moment each request is built.
 */
#include "core/dxtrade/rest/short_locate.hpp"

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/ws/log_text.hpp"
#include "platform/json/text_parser.hpp"

namespace morvalen::dxtrade {
namespace {

using core::write_debug_line;

// The differences between the three actions. It is filled by position, so the order of the fields
// must match the initialisers below.
struct LocateOp {
  std::string word;            // issue, accept, decline
  std::string path;            // with the query
  std::string label;           // for rejection_text
  std::string refused_prefix;  // a refusal inside a successful answer, before its detail
  std::string refused_suffix;
  bool refusal_line = false;
};

std::string string_member(const nlohmann::json& doc, const char* name) {
  auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Success means an HTTP status below 300 whose body does not report a failure. A network error, a
// refusal in the body and a higher status each become an Http error with their own text.
core::BrokerResult<void> run(const DxTradeRestContext& c, const LocateOp& op) {
  const std::string url = c.session.base_url + op.path;
  write_debug_line("[sls] POST " + url + " (" + op.word + ")");
  // The jar's lock is a temporary that ends with this statement, so it is not held while the
  // request runs.
  log_cookie_keys(*c.session.cookies.lock());
  auto sent = dxtrade_request(c.session, "POST", url, "", RequestRedirects::Refuse);
  if (!sent) {
    write_debug_line("[sls] " + op.word + " FAILED (network): " + sent.error().text);
    return err(
        core::BrokerError::http("Short locate " + op.word + " failed: " + sent.error().text));
  }
  write_debug_line("[sls] " + op.word + " response (" + std::to_string(sent->status) +
                   "): " + std::string(first_chars(sent->body, 500)));
  if (sent->status < 300) {
    // A body that is not a JSON object, such as an empty one, still counts as success: only an
    // explicit failure status turns a 2xx answer into an error.
    auto doc = json::parse_json_text(sent->body);
    if (!doc || !doc->is_object())
      return {};
    auto status = doc->find("status");
    if (status == doc->end() || !status->is_string() || (*status != "FAILED" && *status != "ERROR"))
      return {};
    auto message = doc->find("message");
    // A missing or non-string message still yields an error, with "unknown error" as its detail.
    const std::string detail = message != doc->end() && message->is_string()
                                   ? message->get<std::string>()
                                   : "unknown error";
    if (op.refusal_line)
      write_debug_line("[sls] " + op.word + " REJECTED by server: " + detail);
    return err(core::BrokerError::http(op.refused_prefix + detail + op.refused_suffix));
  }
  // A redirect (to a log-in page, say) is no acceptance either.
  if (auto text = rejection_text(sent->body, op.label))
    return err(core::BrokerError::http(*text));
  // Reached when the body names no reason; the status is then all the caller learns.
  return err(core::BrokerError::http("Short locate " + op.word + " failed: HTTP " +
                                     std::to_string(sent->status)));
}

// With no account selected this is empty, and the query carries "accountId=" with no value.
std::string account(const DxTradeRestContext& c) {
  return c.account_id.get().value_or("");
}

}  // namespace

std::optional<std::string> rejection_text(const std::string& body, const std::string& label) {
  auto doc = json::parse_json_text(body);
  if (!doc)
    return std::nullopt;
  const std::string message = doc->is_object() ? string_member(*doc, "message") : "";
  const std::string error = doc->is_object() ? string_member(*doc, "error") : "";
  // Both operands are named strings of one type, so the reference binds to a local and copies
  // nothing. For the label "Short locate for GME", a message "No shares" beside an error "E1"
  // gives "REJECTED: Short locate for GME rejected by broker (No shares)".
  const std::string& detail = !message.empty() ? message : error;
  if (detail.empty())
    return std::nullopt;
  return "REJECTED: " + label + " rejected by broker (" + detail + ")";
}

// The names are taken from the header as it would be sent, so len counts names, values and
// separators: one cookie "ab" with value "xyz" gives len=6.
void log_cookie_keys(const CookieMap& cookies) {
  const std::string header = build_cookie_header(cookies);
  std::string list = "[";
  bool first = true;
  for (auto name : cookie_names(header)) {
    if (!first)
      list += ", ";
    first = false;
    list += '"';
    list += name;
    list += '"';
  }
  list += ']';
  write_debug_line("[sls] Cookie keys: " + list + " (len=" + std::to_string(header.size()) + ")");
}

core::BrokerResult<void> dxtrade_request_short_locate(const DxTradeRestContext& c,
                                                      std::string_view symbol,
                                                      std::int64_t quantity) {
  const std::string sym(symbol);
  LocateOp op{"issue",
              "/api/shortlocate/issue?" + query_pair("accountId", account(c)) + "&" +
                  query_pair("symbol", sym) + "&quantity=" + std::to_string(quantity),
              "Short locate for " + sym,
              "REJECTED: Short locate for " + sym + " rejected by broker (",
              ")",
              true};
  return run(c, op);
}

core::BrokerResult<void> dxtrade_accept_short_locate(const DxTradeRestContext& c,
                                                     std::string_view locate_id) {
  const std::string id(locate_id);
  // The accept path names the id shortLocateOrderId while decline names it locateId; the two query
  // names are not interchangeable.
  LocateOp op{"accept",
              "/api/shortlocate/accept?" + query_pair("accountId", account(c)) + "&" +
                  query_pair("shortLocateOrderId", id),
              "Short locate accept (" + id + ")",
              "Short locate accept rejected: ",
              "",
              false};
  return run(c, op);
}

core::BrokerResult<void> dxtrade_decline_short_locate(const DxTradeRestContext& c,
                                                      std::string_view locate_id) {
  const std::string id(locate_id);
  LocateOp op{"decline",
              "/api/shortlocate/decline?" + query_pair("accountId", account(c)) + "&" +
                  query_pair("locateId", id),
              "Short locate decline (" + id + ")",
              "Short locate decline rejected: ",
              "",
              false};
  return run(c, op);
}

}  // namespace morvalen::dxtrade
