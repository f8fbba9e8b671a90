/*
 * Turns the page-event payloads into compact JSON text. Each function points a JsonWriter at a
 * local string, writes keys and values in order and returns the string. The order of the calls is
 * the order of the keys in the text, so moving a pair of lines changes the output. Trades and book
 * levels have one writer each, shared by the places that need them.
 */
#include "app/payloads/payloads.hpp"

#include "core/state/app_state_json.hpp"
#include "platform/json/json_writer.hpp"

namespace morvalen::app {

using json::JsonWriter;

void serialize_connected_field(JsonWriter& w, bool connected) {
  w.key("connected");
  w.boolean(connected);
}

void serialize_aggregated_levels(JsonWriter& w,
                                 const std::vector<brellix::AggregatedLevel>& levels) {
  w.begin_array();
  for (const auto& level : levels) {
    w.begin_object();
    w.key("price");
    w.number(level.price);
    w.key("total_size");
    w.integer(level.total_size);
    w.key("exchanges");
    w.begin_array();
    for (const auto& [exchange, size] : level.exchanges) {
      w.begin_array();
      w.string(exchange);
      w.integer(size);
      w.end_array();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

namespace {

// Shared by the single trade and the batch, so an element of a batch has the same text as a trade
// sent alone.
void write_trade(JsonWriter& w, const TradeUpdatePayload& p) {
  w.begin_object();
  w.key("time");
  w.string(p.time);
  w.key("price");
  w.number(p.price);
  w.key("size");
  w.number(p.size);
  w.key("exchange");
  w.string(p.exchange);
  w.end_object();
}

}  // namespace

// The outer "state" key comes from the core writer, so this text matches what emit_state_update
// sends when given an AppState directly.
std::string serialize_trading_state_payload(const TradingStatePayload& payload) {
  return core::serialize_trading_state_payload(payload.state);
}

std::string serialize_broker_connection(const BrokerConnectionPayload& payload) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  serialize_connected_field(w, payload.connected);
  w.key("account");
  w.string_or_null(payload.account);
  w.key("status");
  w.string(payload.status);
  w.end_object();
  return out;
}

std::string serialize_l2_connection_status(const L2ConnectionStatusPayload& payload) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  serialize_connected_field(w, payload.connected);
  w.key("symbol");
  w.string_or_null(payload.symbol);
  w.key("protocol");
  w.string_or_null(payload.protocol);
  // Unlike symbol and protocol, which become null when absent, level drops its key altogether.
  if (payload.level) {
    w.key("level");
    w.string(*payload.level);
  }
  w.end_object();
  return out;
}

std::string serialize_luld_connection_status(const LuldConnectionStatusPayload& payload) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  serialize_connected_field(w, payload.connected);
  w.end_object();
  return out;
}

std::string serialize_depth_update_payload(const DepthUpdatePayload& p) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("bids");
  serialize_aggregated_levels(w, p.bids);
  w.key("asks");
  serialize_aggregated_levels(w, p.asks);
  w.key("spread");
  // An absent optional becomes null. A plain number that is infinite is also written as null, so
  // the page can meet null in fields such as cum100 that are not optional here.
  w.number_or_null(p.spread);
  w.key("best_bid");
  w.number_or_null(p.best_bid);
  w.key("best_ask");
  w.number_or_null(p.best_ask);
  w.key("update_count");
  w.unsigned_integer(p.update_count);
  w.key("pressure");
  w.number(p.pressure);
  w.key("pressure_z");
  w.number_or_null(p.pressure_z);
  w.key("cum100");
  w.number(p.cum100);
  w.key("cum20");
  w.number(p.cum20);
  w.key("cum5");
  w.number(p.cum5);
  w.key("upticks");
  w.unsigned_integer(p.upticks);
  w.key("downticks");
  w.unsigned_integer(p.downticks);
  w.key("total_volume");
  w.number(p.total_volume);
  w.key("vwap");
  w.number(p.vwap);
  w.key("symbol");
  w.string(p.symbol);
  w.end_object();
  return out;
}

std::string serialize_trade_update(const TradeUpdatePayload& payload) {
  std::string out;
  JsonWriter w(out);
  write_trade(w, payload);
  return out;
}

std::string serialize_trades_batch(const std::vector<TradeUpdatePayload>& prints) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  // No elements leaves "[]", which is still valid JSON.
  for (const auto& p : prints) {
    write_trade(w, p);
  }
  w.end_array();
  return out;
}

}  // namespace morvalen::app
