// The branches of parse_dxtrade_message for short locates, instruments, routes, user
// settings, ladders, time and sales and notices.

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/ws/detail/branches.hpp"
#include "core/dxtrade/ws/value_text.hpp"
#include "core/records/record.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::dxtrade::detail {
namespace {

using core::ShortLocateStatus;

// Matches the whole text with case, so a state missing from this list becomes Pending and does not
// fail the message. REJECTED counts as Failed here; no order state leads to Declined.
ShortLocateStatus status_from_order_state(const std::string& state) {
  if (state == "LOCATE_OFFER_RECEIVED")
    return ShortLocateStatus::Quoted;
  if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED")
    return ShortLocateStatus::Accepted;
  if (state == "REJECTED")
    return ShortLocateStatus::Failed;
  if (state == "EXPIRED")
    return ShortLocateStatus::Expired;
  return ShortLocateStatus::Pending;  // PRICE_INQUIRED and anything unknown
}

// Updates use other words than order states. REJECTED_BY_USER means the user turned the offer down
// and gives Declined, while plain REJECTED gives Failed. An absent status is treated like an
// unknown one.
ShortLocateStatus status_from_update(const std::optional<std::string>& status) {
  if (!status)
    return ShortLocateStatus::Pending;
  const std::string& s = *status;
  if (s == "QUOTED" || s == "OFFER" || s == "AVAILABLE")
    return ShortLocateStatus::Quoted;
  if (s == "ACCEPTED" || s == "FILLED" || s == "CONFIRMED")
    return ShortLocateStatus::Accepted;
  if (s == "DECLINED" || s == "REJECTED_BY_USER")
    return ShortLocateStatus::Declined;
  if (s == "EXPIRED" || s == "TIMEOUT")
    return ShortLocateStatus::Expired;
  if (s == "FAILED" || s == "REJECTED" || s == "ERROR")
    return ShortLocateStatus::Failed;
  return ShortLocateStatus::Pending;
}

// Moves the symbol and provider out of the wire record, so the caller must not read those again
// afterwards.
core::ShortLocateRequest request_from_order_wire(core::ShortLocateOrderWire& w) {
  core::ShortLocateRequest r;
  r.id = std::to_string(w.order_id);
  r.symbol = std::move(w.symbol);
  r.requested_quantity = w.requested_quantity;
  r.destination = std::move(w.provider);
  r.status = status_from_order_state(w.state);
  // The quote depends on the offered quantity alone, not on the status: LOCATE_OFFER_RECEIVED with
  // quantity 0 gives a Quoted request without a quote.
  if (w.offer_quantity >= 1) {
    core::ShortLocateQuote q;
    q.available_quantity = w.offer_quantity;
    q.rate_per_share = w.offer_price;
    q.total_cost = w.total_price;
    // Treated as a point in time in epoch milliseconds; zero or less leaves the expiry text empty.
    q.expires_at = w.expires_in > 0 ? epoch_millis_text(w.expires_in) : std::string();
    r.quote = std::move(q);
  }
  // Without a creation time the current time stands in, so reading the same body twice can then
  // give different requests.
  r.created_at = w.created_time > 0 ? epoch_millis_text(w.created_time) : utc_now_text();
  return r;
}

// Gives none when the body has neither id nor request_id, as a request cannot be told from others
// without one. An id that is present wins even when it is empty text. The text fields are moved
// out of the body.
std::optional<core::ShortLocateRequest> request_from_update_body(core::ShortLocateUpdateBody& b) {
  std::optional<std::string> id = b.id ? std::move(b.id) : std::move(b.request_id);
  if (!id)
    return std::nullopt;
  core::ShortLocateRequest r;
  r.id = std::move(*id);
  r.symbol = b.symbol ? std::move(*b.symbol) : std::string();
  r.requested_quantity = b.requested_quantity ? *b.requested_quantity : b.quantity.value_or(0);
  r.destination = b.destination ? std::move(*b.destination) : std::string();
  r.status = status_from_update(b.status);
  // A single one of these three fields is enough for a quote; a total cost or an expiry alone is
  // not. For 100 requested at a rate_per_share of 0.1 and nothing else, the quote has 100
  // available and a total cost of 10.
  if (b.available_quantity || b.rate || b.rate_per_share) {
    core::ShortLocateQuote q;
    // Falls back on the requested quantity, so that must be set on the request before this point.
    q.available_quantity = b.available_quantity.value_or(r.requested_quantity);
    q.rate_per_share = b.rate_per_share ? *b.rate_per_share : b.rate.value_or(0.0);
    q.total_cost =
        b.total_cost ? *b.total_cost : static_cast<double>(q.available_quantity) * q.rate_per_share;
    if (b.expires_at)
      q.expires_at = std::move(*b.expires_at);
    else if (b.expiration_time)
      q.expires_at = epoch_millis_text(*b.expiration_time);
    r.quote = std::move(q);
  }
  // Tests presence, not sign as the order wire does: a creation time of 0 is converted and not
  // replaced by the current time.
  r.created_at = b.created_time ? epoch_millis_text(*b.created_time) : utc_now_text();
  return r;
}

// The text at `key` of an object, or the empty text.
std::string text_at(const nlohmann::json& v, const char* key) {
  if (!v.is_object())
    return {};
  auto it = v.find(key);
  // A number or null at the key also gives the empty text, so callers need one test for both
  // absent and unusable values.
  if (it == v.end() || !it->is_string())
    return {};
  return it->get<std::string>();
}

}  // namespace

DxTradeMessage parse_short_locate_destinations(WsEnvelope& e) {
  auto body = core::read_record<core::ShortLocateDestinationsBody>(e.body);
  if (!body)
    return body_failure("[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: ", body.error(), e);
  return msg::ShortLocateDestinations{std::move(body->destination_codes)};
}

// The list is read as a whole: when that fails the message becomes Unknown, with no partial list
// of requests.
DxTradeMessage parse_short_locate_orders(WsEnvelope& e) {
  log_raw_body("[ws] SHORT_LOCATE_ORDER raw body: ", e.body);
  auto wires = core::read_record_list<core::ShortLocateOrderWire>(e.body);
  if (!wires)
    return body_failure("[ws] Failed to parse SHORT_LOCATE_ORDER body: ", wires.error(), e);
  msg::ShortLocateOrders out;
  out.requests.reserve(wires->size());
  for (auto& w : *wires)
    out.requests.push_back(request_from_order_wire(w));
  return out;
}

// Serves several message types, hence e.type in its log lines. Unknown comes out in two cases: the
// body cannot be read, or it can but has no id to build a request from.
DxTradeMessage parse_short_locate_update(WsEnvelope& e) {
  log_raw_body("[ws] " + e.type + " raw body: ", e.body);
  auto body = core::read_record<core::ShortLocateUpdateBody>(e.body);
  if (!body)
    return body_failure("[ws] Failed to parse " + e.type + " body: ", body.error(), e);
  auto request = request_from_update_body(*body);
  if (!request) {
    // Asked first so that the text is not put together while the log is off.
    if (core::debug_log_enabled())
      core::debug_log_if_enabled("[ws] Failed to convert " + e.type +
                                 " body to ShortLocateRequest");
    return unknown(e);
  }
  return msg::ShortLocateUpdate{std::move(*request)};
}

DxTradeMessage parse_instruments(WsEnvelope& e) {
  auto list = core::read_record_list<core::Instrument>(e.body);
  if (!list)
    return body_failure("[ws] Failed to parse INSTRUMENTS body: ", list.error(), e);
  return msg::Instruments{std::move(*list)};
}

DxTradeMessage parse_default_routes(WsEnvelope& e) {
  auto body = core::read_record<core::DefaultRoutesBody>(e.body);
  if (!body)
    return body_failure("[ws] Failed to parse DORU_DEFAULT_BROKERAGE_ROUTING: ", body.error(), e);
  // Must stay ahead of the return, which moves the routes out of the body.
  if (core::debug_log_enabled()) {
    std::string line = "[ws] DEFAULT_ROUTES: ";
    core::MapKind<core::MapKind<core::TextKind>>::debug(line, body->default_routes);
    core::debug_log_if_enabled(line);
  }
  return msg::DefaultRoutes{std::move(body->default_routes)};
}

DxTradeMessage parse_user_settings(WsEnvelope& e) {
  auto body = core::read_record<core::UserSettingsBody>(e.body);
  if (!body)
    return body_failure("[ws] Failed to parse USER_SETTINGS: ", body.error(), e);
  // Logs the number of keys and leaves out the settings themselves.
  if (core::debug_log_enabled())
    core::debug_log_if_enabled("[ws] USER_SETTINGS: " + std::to_string(body->settings.size()) +
                               " keys");
  return msg::UserSettings{std::move(body->settings)};
}

// Passes on the books as read, whatever their model filter; dxtrade_message_to_events picks the
// ORDER ones.
DxTradeMessage parse_ladder(WsEnvelope& e) {
  auto books = core::read_record_list<core::LadderBookWire>(e.body);
  if (!books)
    return body_failure("[ws] Failed to parse LADDER body: ", books.error(), e);
  return msg::Ladder{std::move(*books)};
}

DxTradeMessage parse_time_and_sale(WsEnvelope& e) {
  auto symbols = core::read_record_list<core::TimeAndSaleSymbolWire>(e.body);
  if (!symbols)
    return body_failure("[ws] Failed to parse TIME_AND_SALE body: ", symbols.error(), e);
  return msg::TimeAndSale{std::move(*symbols)};
}

// Walks the raw JSON instead of reading records, so an entry of another shape is skipped and does
// not cost the rejections beside it. An entry counts when its category is TRADE_LOG, its order
// status is REJECTED and it has a reason.
DxTradeMessage parse_order_rejections(WsEnvelope& e) {
  if (!e.body.is_array())
    return unknown(e);
  msg::OrderRejectReasons out;
  for (const auto& entry : e.body) {
    if (text_at(entry, "messageCategory") != "TRADE_LOG")
      continue;
    // The entry is known to be an object here, since text_at gives empty text for anything else.
    auto p = entry.find("parametersTO");
    if (p == entry.end())
      continue;
    if (text_at(*p, "orderStatus") != "REJECTED")
      continue;
    core::OrderRejection r;
    r.reason = text_at(*p, "rejectReason");
    if (r.reason.empty())
      continue;
    r.symbol = text_at(*p, "symbol");
    const auto key = p->is_object() ? p->find("orderKey") : p->end();
    // orderKey goes before orderCode. A missing or non-text orderKey falls back on orderCode, and
    // without either the code is empty.
    r.order_code =
        key != p->end() && key->is_string() ? key->get<std::string>() : text_at(*p, "orderCode");
    // Goes to stderr whether or not the debug log is on, and has to come before the move below.
    rt::stderr_line("[ws] ORDER REJECTED: symbol=" + r.symbol + " reason=" + r.reason);
    out.rejections.push_back(std::move(r));
  }
  // A notice without a usable rejection ends up as Unknown, like a type that is not handled, so an
  // OrderRejectReasons message has at least one entry.
  if (out.rejections.empty())
    return unknown(e);
  return out;
}

}  // namespace morvalen::dxtrade::detail
