#include "core/state/app_state_json.hpp"

#include "core/records/record.hpp"

namespace morvalen::core {

namespace {

template <class R>
void write_list(json::JsonWriter& w, const std::vector<R>& list) {
  w.begin_array();
  for (const auto& item : list) {
    RecordKind<R>::write(w, item);
  }
  w.end_array();
}

template <class R>
void write_optional(json::JsonWriter& w, const std::optional<R>& value) {
  if (value) {
    RecordKind<R>::write(w, *value);
  } else {
    w.null();
  }
}

template <class R>
nlohmann::json list_value(const std::vector<R>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : list) {
    out.push_back(RecordKind<R>::to_value(item));
  }
  return out;
}

template <class R>
nlohmann::json optional_value(const std::optional<R>& value) {
  return value ? RecordKind<R>::to_value(*value) : nlohmann::json(nullptr);
}

}  // namespace

namespace {

void write_state(json::JsonWriter& w, const AppState& s, OrderTexts* texts) {
  w.begin_object();
  w.key("current_account");
  write_optional(w, s.current_account);
  w.key("accounts");
  write_list(w, s.accounts);
  w.key("metrics");
  write_optional(w, s.metrics);
  w.key("positions");
  write_list(w, s.positions);
  w.key("orders");
  if (texts)
    texts->write(w, s.orders);
  else
    write_list(w, s.orders);
  w.key("instruments");
  write_list(w, s.instruments);
  w.key("prices");
  w.begin_object();
  for (const auto& [symbol, quote] : s.prices) {
    w.key(symbol);
    RecordKind<PriceQuote>::write(w, quote);
  }
  w.end_object();
  w.key("connected");
  w.boolean(s.connected);
  w.key("status");
  w.string(s.status);
  w.key("short_locate_requests");
  write_list(w, s.short_locate_requests);
  w.end_object();
}

std::string payload_text(const AppState& state, OrderTexts* texts) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("state");
  write_state(w, state, texts);
  w.end_object();
  return out;
}

}  // namespace

void write_app_state(json::JsonWriter& w, const AppState& s) {
  write_state(w, s, nullptr);
}

void write_app_state(json::JsonWriter& w, const AppState& s, OrderTexts& orders) {
  write_state(w, s, &orders);
}

std::string serialize_trading_state_payload(const AppState& state) {
  return payload_text(state, nullptr);
}

std::string serialize_trading_state_payload(const AppState& state, OrderTexts& orders) {
  return payload_text(state, &orders);
}

nlohmann::json serialize_app_state(const AppState& s) {
  nlohmann::json out = nlohmann::json::object();
  out["current_account"] = optional_value(s.current_account);
  out["accounts"] = list_value(s.accounts);
  out["metrics"] = optional_value(s.metrics);
  out["positions"] = list_value(s.positions);
  out["orders"] = list_value(s.orders);
  out["instruments"] = list_value(s.instruments);
  nlohmann::json prices = nlohmann::json::object();
  for (const auto& [symbol, quote] : s.prices) {
    prices[json::to_valid_utf8(symbol)] = RecordKind<PriceQuote>::to_value(quote);
  }
  out["prices"] = std::move(prices);
  out["connected"] = s.connected;
  out["status"] = json::json_string(s.status);
  out["short_locate_requests"] = list_value(s.short_locate_requests);
  return out;
}

}  // namespace morvalen::core
