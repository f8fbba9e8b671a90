#include "core/dxtrade/ws/parse_message.hpp"

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/ws/detail/branches.hpp"
#include "core/dxtrade/ws/value_text.hpp"
#include "core/records/field_readers.hpp"
#include "core/records/record.hpp"

namespace morvalen::dxtrade {
namespace detail {

DxTradeMessage unknown(WsEnvelope& envelope) {
  return msg::Unknown{std::move(envelope.type), std::move(envelope.body)};
}

DxTradeMessage body_failure(std::string_view head, std::string_view error, WsEnvelope& envelope) {
  if (core::debug_log_enabled()) {
    std::string line(head);
    line += error;
    core::debug_log_if_enabled(line);
  }
  return unknown(envelope);
}

void log_raw_body(std::string_view head, const nlohmann::json& body) {
  if (!core::debug_log_enabled())
    return;
  std::string line(head);
  line += json_compact_text(body);
  core::debug_log_if_enabled(line);
}

}  // namespace detail

namespace {

using detail::body_failure;

DxTradeMessage parse_accounts(WsEnvelope& e) {
  auto body = core::read_record<core::AccountsBody>(e.body);
  if (!body)
    return body_failure("[ws] Failed to parse ACCOUNTS body: ", body.error(), e);
  return msg::Accounts{std::move(*body)};
}

DxTradeMessage parse_account_switched(const WsEnvelope& e) {
  std::string id;
  if (e.body.is_object()) {
    auto it = e.body.find("accountId");
    if (it != e.body.end() && it->is_string())
      id = it->get<std::string>();
  }
  if (core::debug_log_enabled())
    core::debug_log_if_enabled("[ws] ACCOUNT_SWITCHED to " + id);
  return msg::AccountSwitched{std::move(id)};
}

DxTradeMessage parse_account_metrics(WsEnvelope& e, std::string account) {
  auto body = core::read_record<core::AccountMetricsBody>(e.body);
  if (!body)
    return body_failure("[ws] Failed to parse ACCOUNT_METRICS body: ", body.error(), e);
  if (!body->all_metrics)
    return detail::unknown(e);
  return msg::AccountMetrics{std::move(account), std::move(*body->all_metrics)};
}

// Fills what the server leaves out of an order, from the envelope and the order itself.
void complete_order(core::Order& o, const std::string& account) {
  if (!o.account && !account.empty())
    o.account = account;
  if (!o.instrument && o.instruments && o.instruments->is_object() && !o.instruments->empty())
    o.instrument = o.instruments->begin().key();
  if (!o.side && o.quantity)
    o.side = *o.quantity >= 0 ? "BUY" : "SELL";
  if (!o.tif && o.time_in_force)
    o.tif = o.time_in_force;
  if (!o.issue_time && o.created_time)
    o.issue_time = core::format_utc_timestamp(*o.created_time);
  if (!o.transaction_time) {
    if (o.last_fill_time)
      o.transaction_time = core::format_utc_timestamp(*o.last_fill_time);
    else if (o.modified_time)
      o.transaction_time = core::format_utc_timestamp(*o.modified_time);
  }
}

DxTradeMessage parse_orders(WsEnvelope& e, std::string account) {
  detail::log_raw_body("[ws] ORDERS raw body: ", e.body);
  auto orders = core::deserialize_orders(e.body);
  if (!orders)
    return body_failure("[ws] Failed to parse ORDERS body: ", orders.error(), e);
  for (auto& o : *orders)
    complete_order(o, account);
  return msg::Orders{std::move(account), std::move(*orders)};
}

}  // namespace

std::optional<DxTradeMessage> parse_orders_text(const RawWsEnvelope& raw, OrdersMemo& memo) {
  if (raw.type != "ORDERS" || core::debug_log_enabled())
    return std::nullopt;
  std::string account = json_value_text(raw.accountId);
  auto orders = memo.read(account, raw.body_text, &complete_order);
  if (!orders)
    return std::nullopt;
  return msg::Orders{std::move(account), std::move(*orders)};
}

std::optional<DxTradeMessage> parse_orders_text(const RawWsEnvelope& raw) {
  // With the log on, the tree path writes the body's text as the tree holds it.
  if (raw.type != "ORDERS" || core::debug_log_enabled())
    return std::nullopt;
  // The text reader refuses a repeated key where the tree keeps the last one, and reports
  // faults in text order where the tree reports them in key order: any refusal goes back to
  // the tree path, which decides. What it accepts, it reads as the tree path reads it.
  auto orders = core::read_record_list_text<core::Order>(raw.body_text);
  if (!orders)
    return std::nullopt;
  std::string account = json_value_text(raw.accountId);
  for (auto& o : *orders)
    complete_order(o, account);
  return msg::Orders{std::move(account), std::move(*orders)};
}

namespace {

DxTradeMessage parse_positions(WsEnvelope& e, std::string account) {
  detail::log_raw_body("[ws] POSITIONS raw body: ", e.body);
  auto positions = core::read_record_list<core::Position>(e.body);
  if (!positions)
    return body_failure("[ws] Failed to parse POSITIONS body: ", positions.error(), e);
  return msg::Positions{std::move(account), std::move(*positions)};
}

DxTradeMessage parse_quotes(WsEnvelope& e) {
  auto wires = core::read_record_list<core::QuoteWire>(e.body);
  if (!wires)
    return body_failure("[ws] Failed to parse QUOTE body: ", wires.error(), e);
  msg::Quotes out;
  out.quotes.reserve(wires->size());
  for (auto& w : *wires) {
    if (!w.symbol)
      continue;
    core::PriceQuote q;
    q.symbol = std::move(*w.symbol);
    q.bid = w.bid;
    q.ask = w.ask;
    q.last = w.mark_price;
    q.timestamp = w.date;
    out.quotes.push_back(std::move(q));
  }
  return out;
}

DxTradeMessage parse_trades(WsEnvelope& e) {
  auto wires = core::read_record_list<core::TradeWire>(e.body);
  if (!wires)
    return body_failure("[ws] Failed to parse TRADE body: ", wires.error(), e);
  msg::Trades out;
  out.quotes.reserve(wires->size());
  for (auto& w : *wires) {
    if (!w.symbol)
      continue;
    core::PriceQuote q;
    q.symbol = std::move(*w.symbol);
    q.last = w.last;
    q.timestamp = w.time;
    q.volume = w.volume;
    out.quotes.push_back(std::move(q));
  }
  return out;
}

DxTradeMessage parse_summaries(WsEnvelope& e) {
  // Day summaries are only checked: none of them changes a price.
  auto wires = core::read_record_list<core::SummaryWire>(e.body);
  if (!wires)
    return body_failure("[ws] Failed to parse SUMMARY body: ", wires.error(), e);
  return msg::Summaries{};
}

}  // namespace

DxTradeMessage parse_dxtrade_message(WsEnvelope envelope) {
  std::string account = json_value_text(envelope.accountId);
  const std::string& t = envelope.type;
  if (t == "ACCOUNTS")
    return parse_accounts(envelope);
  if (t == "ACCOUNT_SWITCHED")
    return parse_account_switched(envelope);
  if (t == "ACCOUNT_METRICS")
    return parse_account_metrics(envelope, std::move(account));
  if (t == "ORDERS")
    return parse_orders(envelope, std::move(account));
  if (t == "POSITIONS")
    return parse_positions(envelope, std::move(account));
  if (t == "QUOTE")
    return parse_quotes(envelope);
  if (t == "TRADE")
    return parse_trades(envelope);
  if (t == "SUMMARY")
    return parse_summaries(envelope);
  if (t == "SHORT_LOCATE_DESTINATIONS")
    return detail::parse_short_locate_destinations(envelope);
  if (t == "SHORT_LOCATE_ORDER")
    return detail::parse_short_locate_orders(envelope);
  if (t == "SHORT_LOCATE_UPDATE" || t == "SHORT_LOCATE_QUOTE" || t == "SHORT_LOCATE_STATUS" ||
      t == "SHORT_LOCATE_REQUEST")
    return detail::parse_short_locate_update(envelope);
  if (t == "INSTRUMENTS")
    return detail::parse_instruments(envelope);
  if (t == "DORU_DEFAULT_BROKERAGE_ROUTING")
    return detail::parse_default_routes(envelope);
  if (t == "USER_SETTINGS")
    return detail::parse_user_settings(envelope);
  if (t == "LADDER")
    return detail::parse_ladder(envelope);
  if (t == "TIME_AND_SALE")
    return detail::parse_time_and_sale(envelope);
  if (t == "MESSAGE")
    return detail::parse_order_rejections(envelope);
  return detail::unknown(envelope);
}

}  // namespace morvalen::dxtrade
