#include "testing/page_contract/page_payloads.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/journal/session_orders.hpp"
#include "app/market_data/depth_fold.hpp"
#include "app/market_data/events.hpp"
#include "app/payloads/emit.hpp"
#include "app/settings/payloads.hpp"
#include "app/trading/emit_logged.hpp"
#include "app/trading/stream_values.hpp"
#include "app/trading_cmds/trading_cmds.hpp"
#include "brellix/book/metrics.hpp"
#include "brellix/book/order_book.hpp"
#include "core/records/order.hpp"
#include "core/records/short_locate.hpp"
#include "core/settings/hotkeys_json.hpp"
#include "core/state/app_state.hpp"
#include "testing/recording_emitter/recording_emitter.hpp"

namespace morvalen::testing::page_contract {
namespace {

using brellix::BookLevelUpdate;
using brellix::BookOperation;
using brellix::BookSide;

constexpr const char* kSymbol = "AAPL";

// Whole cents, so every price is the double nearest to its decimal text.
double cents(std::int64_t c) {
  return static_cast<double>(c) / 100.0;
}

// ---- market data ----

void add_row(brellix::OrderBook& book, BookSide side, std::int32_t& position, double price,
             std::int64_t size, std::string exchange) {
  BookLevelUpdate u;
  u.exchange = std::move(exchange);
  u.price = price;
  u.size = size;
  u.position = position++;
  u.side = side;
  u.operation = BookOperation::kInsert;
  brellix::book_apply_update(book, u);
}

// Thirty levels a side, the nearest ones quoted on three exchanges, plus an ask locked at the
// best bid that the fold must leave out.
brellix::OrderBook sample_book() {
  brellix::OrderBook book = brellix::new_order_book(kSymbol);
  std::int32_t bid_pos = 0;
  std::int32_t ask_pos = 0;
  for (std::int64_t i = 0; i < 30; ++i) {
    const double bid = cents(15000 - i);
    const double ask = cents(15002 + i);
    add_row(book, BookSide::kBid, bid_pos, bid, 100 * (i + 1), "Q");
    add_row(book, BookSide::kAsk, ask_pos, ask, 300 + 10 * i, "P");
    if (i < 3) {
      add_row(book, BookSide::kBid, bid_pos, bid, 2500, "N");
      add_row(book, BookSide::kAsk, ask_pos, ask, 1200000, "Z");
      add_row(book, BookSide::kBid, bid_pos, bid, 40, "");
    }
  }
  add_row(book, BookSide::kAsk, ask_pos, cents(15000), 700, "V");
  return book;
}

app::DepthUpdatePayload l2_depth() {
  const brellix::OrderBook book = sample_book();
  const app::market_data::DepthFold fold = app::market_data::fold_depth(book, 30);
  brellix::BookMetrics metrics = brellix::new_book_metrics();
  brellix::PressureReading reading;
  // Enough readings for the z-score to exist.
  for (int i = 0; i < 6; ++i)
    reading = brellix::update_book_metrics(metrics, fold.bids, fold.asks, fold.best_bid);
  return app::market_data::to_depth_payload(fold, reading, 1234567.0, 149.8765);
}

app::DepthUpdatePayload no_bid_depth() {
  brellix::OrderBook book = brellix::new_order_book(kSymbol);
  std::int32_t pos = 0;
  add_row(book, BookSide::kAsk, pos, cents(15002), 500, "Q");
  add_row(book, BookSide::kAsk, pos, cents(15003), 800, "K");
  const app::market_data::DepthFold fold = app::market_data::fold_depth(book, 10);
  brellix::BookMetrics metrics = brellix::new_book_metrics();
  const brellix::PressureReading reading =
      brellix::update_book_metrics(metrics, fold.bids, fold.asks, fold.best_bid);
  return app::market_data::to_depth_payload(fold, reading, 0.0, 0.0);
}

app::DepthUpdatePayload broker_depth() {
  core::broker_event::Depth depth;
  depth.symbol = kSymbol;
  depth.bids = {{cents(15000), 600, {{"NSDQ", 400}, {"ARCA", 200}}}, {cents(14999), 300, {}}};
  depth.asks = {{cents(15001), 900, {{"EDGX", 900}}}, {cents(15003), 100, {}}};
  const app::market_data::DepthFold ladder = app::trading::broker_ladder(depth);
  brellix::BookMetrics metrics = brellix::new_book_metrics();
  const brellix::PressureReading reading =
      brellix::update_book_metrics(metrics, ladder.bids, ladder.asks, ladder.best_bid);
  return app::market_data::to_depth_payload(ladder, reading, 5000.0, 150.0125);
}

std::vector<app::TradeUpdatePayload> sample_prints() {
  const brellix::TradePrint prints[] = {
      {"14:30:01.125", "Q", cents(15002), 100},
      {"14:30:01.250", "P", cents(15000), 250},
      {"14:30:01.375", "", cents(15001), 1500},
  };
  std::vector<app::TradeUpdatePayload> out;
  for (const auto& p : prints)
    out.push_back(app::market_data::to_trade_payload(p));
  return out;
}

// ---- trading state ----

core::Order sample_order(std::string id, std::string status, std::string side, std::string effect,
                         double quantity, std::optional<double> limit,
                         std::optional<double> average, double filled, std::string time) {
  core::Order o;
  o.account = "ACC-1";
  o.order_id = id;
  o.order_code = "code-" + id;
  o.version = 2;
  o.client_order_id = "client-" + id;
  o.action_code = "NEW";
  o.leg_count = 1;
  o.order_type = limit ? "LIMIT" : "MARKET";
  o.instrument = kSymbol;
  o.status = status;
  o.final_status = status == "FILLED";
  o.side = side;
  o.tif = "DAY";
  core::OrderLeg leg;
  leg.instrument = kSymbol;
  leg.position_effect = effect;
  leg.price = limit;
  leg.leg_ratio = 1.0;
  leg.quantity = quantity;
  leg.filled_quantity = filled;
  leg.remaining_quantity = quantity - filled;
  leg.average_price = average;
  o.legs = std::vector<core::OrderLeg>{leg};
  o.issue_time = time;
  o.transaction_time = time;
  o.order_chain_id = "chain-" + id;
  o.quantity = quantity;
  o.limit_price = limit;
  o.average_price = average;
  o.filled_quantity = filled;
  o.remaining_quantity = quantity - filled;
  o.time_in_force = "DAY";
  return o;
}

std::vector<core::Order> sample_orders() {
  core::Order rejected = sample_order("103", "REJECTED", "BUY", "OPENING", 10, cents(14000),
                                      std::nullopt, 0, "2026-12-15T15:40:00.000Z");
  rejected.reject_reason = "Insufficient buying power";
  return {
      sample_order("101", "FILLED", "BUY", "OPENING", 100, cents(15000), cents(15000), 100,
                   "2026-12-15T15:30:00.000Z"),
      sample_order("102", "FILLED", "SELL", "CLOSING", 40, std::nullopt, cents(15125), 40,
                   "2026-12-15T15:35:00.000Z"),
      rejected,
      sample_order("104", "WORKING", "SELL", "CLOSING", 60, cents(15250), std::nullopt, 0,
                   "2026-12-15T15:45:00.000Z"),
  };
}

core::ShortLocateRequest quoted_locate() {
  core::ShortLocateRequest r;
  r.id = "loc-1";
  r.symbol = "GME";
  r.requested_quantity = 500;
  r.destination = "LOCATE-A";
  r.status = core::ShortLocateStatus::Quoted;
  r.quote = core::ShortLocateQuote{500, 0.015, 7.5, "2026-12-15T15:50:00Z"};
  r.created_at = "2026-12-15T15:45:00Z";
  return r;
}

core::ShortLocateRequest pending_locate() {
  core::ShortLocateRequest r;
  r.id = "loc-2";
  r.symbol = "AMC";
  r.requested_quantity = 100;
  r.destination = "LOCATE-B";
  r.status = core::ShortLocateStatus::Pending;
  r.created_at = "2026-12-15T15:46:00Z";
  return r;
}

core::AppState sample_state() {
  core::AppState s;
  core::Account paper{"ACC-1", "DU123", true, "MARGIN", std::vector<std::string>{"STOCK"}, "USD"};
  core::Account live{"ACC-2", "U999", false, "CASH", std::nullopt, "USD"};
  s.current_account = paper;
  s.accounts = {paper, live};
  core::AccountMetrics m;
  m.available_funds = 50000.0;
  m.open_pl = -125.5;
  m.equity = 100000.5;
  m.stock_buying_power = 200000.0;
  m.day_closed_pl = 310.25;
  s.metrics = m;

  core::Position longp;
  longp.uid = "pos-1";
  longp.account_id = "ACC-1";
  longp.position_key = core::PositionKey{"1001", "AAPL-LONG"};
  longp.quantity = 60.0;
  longp.cost = 9000.0;
  longp.cost_basis = 150.0;
  longp.time = 1797348600000;
  longp.symbol = kSymbol;
  core::Position shortp;
  shortp.uid = "pos-2";
  shortp.account_id = "ACC-1";
  shortp.position_key = core::PositionKey{"1002", "TSLA-SHORT"};
  shortp.quantity = -25.5;
  shortp.cost = -6375.0;
  shortp.cost_basis = 250.0;
  shortp.take_profit = nlohmann::json{{"price", 240.0}};
  shortp.symbol = "TSLA";
  s.positions = {longp, shortp};
  s.orders = sample_orders();

  core::Instrument inst;
  inst.id = "1001";
  inst.symbol = kSymbol;
  inst.description = "Apple Inc";
  inst.instrument_type = "STOCK";
  inst.currency = "USD";
  inst.precision = 2;
  inst.price_increment = 0.01;
  inst.lot_size = 1.0;
  inst.open = true;
  inst.additional_fields =
      std::map<std::string, std::string>{{"EASY_TO_BORROW", "true"}, {"SECTOR", "Tech"}};
  core::Instrument htb = inst;
  htb.id = "1002";
  htb.symbol = "TSLA";
  htb.description = "Tesla Inc";
  htb.additional_fields = std::map<std::string, std::string>{{"IS_EASY_TO_BORROW", "false"}};
  s.instruments = {inst, htb};

  s.prices[kSymbol] =
      core::PriceQuote{kSymbol, cents(15000), cents(15002), cents(15001), 1797348601000, 1234567};
  s.connected = true;
  s.status = "Connected";
  s.short_locate_requests = {quoted_locate()};
  return s;
}

// ---- settings answers ----

app::settings::ConfigView sample_config() {
  app::settings::ConfigView v;
  v.broker_type = "ibkr";
  v.base_url = "https://dx.example.test";
  v.username = "trader";
  v.gateway_address = "127.0.0.1:4002";
  v.client_id = 7;
  v.account_id = "ACC-1";
  v.allow_live = false;
  v.theme = "dark";
  v.auto_connect_broker = true;
  v.auto_reconnect = true;
  v.debug_log_file = "/tmp/morvalen2-debug.log";
  v.password_saved = true;
  return v;
}

app::settings::L2SettingsPayload sample_l2_settings() {
  app::settings::L2SettingsPayload p;
  p.remote = "wss://depth.example.test/api/ws/l2";
  p.api_key_saved = true;
  p.protocol = "quic-tunnel";
  p.quic_url = "quic://depth.example.test:4433";
  p.tunnel_quic_url = "quic://tunnel.example.test:4433";
  p.tunnel_ibkr_host = "127.0.0.1:7497";
  p.broker_tunnel = true;
  p.luld_enabled = true;
  p.depth = 20;
  p.market_data_source = "ibkr";
  return p;
}

// ---- collecting ----

class Collector {
 public:
  // Takes every emission made since the last call, in order, under the given file names.
  void take_events(std::initializer_list<const char*> files) {
    auto all = emitter_.emissions();
    auto name = files.begin();
    for (; taken_ < all.size() && name != files.end(); ++taken_, ++name) {
      const auto& e = all[taken_];
      out_.push_back({*name, "event", e.event, e.target, e.json});
    }
  }
  void answer(std::string file, std::string command, std::string json) {
    out_.push_back({std::move(file), "answer", std::move(command), "", std::move(json)});
  }
  RecordingEmitter& emitter() { return emitter_; }
  std::vector<PagePayload> done() { return std::move(out_); }

 private:
  RecordingEmitter emitter_{{"main", "detached-panel", "locator-panel"}};
  std::size_t taken_ = 0;
  std::vector<PagePayload> out_;
};

}  // namespace

std::vector<PagePayload> page_payloads() {
  Collector c;
  auto& em = c.emitter();

  (void)app::emit_depth_update(em, l2_depth());
  (void)app::emit_depth_update(em, no_bid_depth());
  (void)app::emit_depth_update(em, broker_depth());
  c.take_events({"depth-update.l2.json", "depth-update.no-bids.json", "depth-update.broker.json"});

  (void)app::emit_trades_batch(em, sample_prints());
  const app::TradeUpdatePayload broker_print{app::trading::trade_time_text(1797348601250),
                                             cents(15001), 300.0, "NSDQ"};
  (void)em.emit_to(app::kMainWindow, app::kTradeUpdateEvent,
                   app::serialize_trade_update(broker_print));
  c.take_events({"trades-batch.json", "trade-update.json"});

  namespace md = app::market_data;
  (void)em.emit_all(md::kCompanyInfoEvent,
                    md::serialize_company_info({"Apple Inc", "Technology", "Computers"}));
  (void)em.emit_all(md::kDepthStatusEvent, md::serialize_depth_status("Subscribed AAPL depth"));
  (void)em.emit_all(md::kDepthStatusEvent, md::serialize_depth_status(""));
  (void)em.emit_all(md::kLuldUpdateEvent,
                    md::serialize_luld_update(kSymbol, brellix::LuldBands{157.5, 142.55}));
  (void)app::emit_luld_connection_status(em, true);
  c.take_events({"company-info.json", "depth-status.json", "depth-status.empty.json",
                 "luld-update.json", "luld-connection-status.json"});

  (void)app::emit_l2_connection_status(em, {true, std::string(kSymbol), "quic", "l2"});
  (void)app::emit_l2_connection_status(em, {true, std::string("tsla"), "broker", "l1"});
  (void)app::emit_l2_connection_status(em,
                                       {false, std::string(kSymbol), std::nullopt, std::nullopt});
  (void)app::emit_l2_connection_status(em, {false, std::nullopt, std::nullopt, std::nullopt});
  c.take_events({"l2-connection-status.quic-l2.json", "l2-connection-status.broker-l1.json",
                 "l2-connection-status.unavailable.json", "l2-connection-status.closed.json"});

  app::trading::emit_to_all_logged(em, "contract", app::kConnectionStatusEvent,
                                   app::BrokerConnectionPayload{true, "ACC-1", "Connected"});
  app::trading::emit_to_all_logged(
      em, "contract", app::kConnectionStatusEvent,
      app::BrokerConnectionPayload{false, std::nullopt, "Disconnected — reconnecting..."});
  app::trading::emit_to_all_logged(em, "contract", app::trading::kAutoReconnectEvent,
                                   app::trading::kAutoReconnectPayload);
  c.take_events({"connection-status.connected.json", "connection-status.reconnecting.json",
                 "auto-reconnect.json"});

  const core::AppState state = sample_state();
  (void)app::emit_state_update(em, state);
  app::trading::emit_to_all_logged(em, "contract", app::kShortLocateUpdateEvent, quoted_locate());
  app::trading::emit_to_all_logged(em, "contract", app::trading::kShortLocateDestinationsEvent,
                                   std::vector<std::string>{"LOCATE-A", "LOCATE-B"});
  c.take_events(
      {"state-update.json", "short-locate-update.json", "short-locate-destinations.json"});

  namespace tc = app::trading_cmds;
  c.answer("get_trading_state.connected.json", "get_trading_state",
           core::record_to_json_text<tc::TradingStateAnswer>(
               {true, std::string("ACC-1"), state, std::string(kSymbol)}));
  c.answer("get_trading_state.never.json", "get_trading_state",
           core::record_to_json_text<tc::TradingStateAnswer>(
               {false, std::nullopt, std::nullopt, std::nullopt}));
  c.answer("search_symbol.etb.json", "search_symbol",
           core::record_to_json_text(tc::SymbolRecord{kSymbol, "Apple Inc", "ETB"}));
  c.answer("search_symbol.no-status.json", "search_symbol",
           core::record_to_json_text(tc::SymbolRecord{"XYZ", "Xyz Corp", std::nullopt}));
  c.answer("get_short_locate_requests.json", "get_short_locate_requests",
           core::value_to_json_text<core::ListKind<core::RecordKind<core::ShortLocateRequest>>>(
               {quoted_locate(), pending_locate()}));
  c.answer("get_short_locate_destinations.json", "get_short_locate_destinations",
           core::value_to_json_text<core::ListKind<core::TextKind>>({"LOCATE-A", "LOCATE-B"}));
  c.answer("dxtrade_get_tunables.json", "dxtrade_get_tunables",
           core::record_to_json_text(tc::DxtradeTunables{std::numeric_limits<std::uint64_t>::max(),
                                                         45, 30, true, false, true}));
  c.answer("get_hotkeys.json", "get_hotkeys", core::hotkeys_to_json_text(core::default_hotkeys()));

  c.answer("get_session_orders.json", "get_session_orders",
           app::journal::serialize_session_orders(sample_orders()));

  namespace st = app::settings;
  c.answer("get_config.json", "get_config", core::record_to_json_text(sample_config()));
  c.answer("get_l2_settings.json", "get_l2_settings",
           core::record_to_json_text(sample_l2_settings()));
  c.answer("get_ui_settings.json", "get_ui_settings",
           core::record_to_json_text(st::UiSettingsPayload{45, std::string("dark"), true}));
  c.answer("get_order_settings.json", "get_order_settings",
           core::record_to_json_text(
               st::OrderSettingsPayload{"market", 100, "GTC", 0.02, "limit", 0.05}));
  return c.done();
}

std::string index_json(const std::vector<PagePayload>& payloads) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : payloads) {
    nlohmann::json target = p.kind == "event" ? nlohmann::json(p.target) : nlohmann::json(nullptr);
    list.push_back({{"file", p.file}, {"kind", p.kind}, {"name", p.name}, {"target", target}});
  }
  return list.dump(2);
}

}  // namespace morvalen::testing::page_contract
