#include "core/state/tests/fixtures.hpp"

namespace morvalen::core::fixtures {

Account account(const std::string& id) {
  Account a;
  a.id = id;
  a.account_code = "code-" + id;
  a.paper_money = true;
  return a;
}

Position position(const std::string& account, const std::string& instrument_id, double quantity) {
  Position p;
  if (!account.empty()) {
    p.account_id = account;
  }
  p.position_key = PositionKey{instrument_id, "PC-" + instrument_id};
  p.quantity = quantity;
  return p;
}

Order order(const std::string& code, const std::string& id, const std::string& instrument,
            const std::string& status) {
  Order o;
  o.order_code = code;
  o.order_id = id;
  o.instrument = instrument;
  o.status = status;
  o.quantity = 100;
  return o;
}

Instrument instrument(const std::string& id, const std::string& symbol) {
  Instrument i;
  i.id = id;
  i.symbol = symbol;
  i.precision = 2;
  return i;
}

AccountMetrics metrics(double equity) {
  AccountMetrics m;
  m.equity = equity;
  m.available_funds = equity / 2;
  return m;
}

AccountMetrics only_open_pl(double open_pl) {
  AccountMetrics m;
  m.open_pl = open_pl;
  return m;
}

PriceQuote quote(const std::string& symbol, std::optional<double> bid, std::optional<double> ask,
                 std::optional<double> last, std::optional<std::int64_t> timestamp,
                 std::optional<std::int64_t> volume) {
  PriceQuote q;
  q.symbol = symbol;
  q.bid = bid;
  q.ask = ask;
  q.last = last;
  q.timestamp = timestamp;
  q.volume = volume;
  return q;
}

ShortLocateRequest locate(const std::string& id, const std::string& symbol,
                          ShortLocateStatus status) {
  ShortLocateRequest r;
  r.id = id;
  r.symbol = symbol;
  r.requested_quantity = 100;
  r.destination = "LOC";
  r.status = status;
  r.created_at = "2026-01-02T03:04:05Z";
  return r;
}

ShortLocateRequest quoted_locate(const std::string& id, const std::string& symbol) {
  ShortLocateRequest r = locate(id, symbol, ShortLocateStatus::Quoted);
  r.quote = ShortLocateQuote{100, 0.05, 5.0, "2026-01-02T03:05:05Z"};
  return r;
}

OrderRejection rejection(const std::string& code, const std::string& symbol,
                         const std::string& reason) {
  return OrderRejection{code, symbol, reason};
}

nlohmann::ordered_json json_of(const Account& v) {
  return nlohmann::ordered_json::parse(serialize_account(v));
}
nlohmann::ordered_json json_of(const Position& v) {
  return nlohmann::ordered_json::parse(serialize_position(v));
}
nlohmann::ordered_json json_of(const Order& v) {
  return nlohmann::ordered_json::parse(serialize_order(v));
}
nlohmann::ordered_json json_of(const Instrument& v) {
  return nlohmann::ordered_json::parse(serialize_instrument(v));
}
nlohmann::ordered_json json_of(const AccountMetrics& v) {
  return nlohmann::ordered_json::parse(serialize_account_metrics(v));
}
nlohmann::ordered_json json_of(const PriceQuote& v) {
  return nlohmann::ordered_json::parse(serialize_price_quote(v));
}
nlohmann::ordered_json json_of(const ShortLocateRequest& v) {
  return nlohmann::ordered_json::parse(serialize_short_locate_request(v));
}

}  // namespace morvalen::core::fixtures
