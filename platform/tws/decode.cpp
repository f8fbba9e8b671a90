// Pure decoding of TWS answers: fields in, one Message out.

#include <cstdint>
#include <sstream>
#include <string_view>

#include "platform/tws/detail/fields.hpp"
#include "platform/tws/detail/protocol.hpp"
#include "platform/tws/messages.hpp"

namespace morvalen::tws {

namespace {

using detail::DecodeError;
using detail::FieldReader;
namespace in = detail::in;

bool is_notice_code(int code) {
  return code >= 2100 && code < 2200;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// The UTF-16 unit escaped at s[i] (a backslash, "u", four hex digits), if one stands there.
std::optional<std::uint32_t> escape_at(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
  if (ec != std::errc() || p != s.data() + i + 6) {
    return std::nullopt;
  }
  return v;
}

// TWS sends free texts (error messages, long names, descriptions) in 7-bit ASCII, every other
// character escaped as a backslash, "u" and four hex digits of a UTF-16 unit; this gives them back
// as UTF-8. A malformed escape stays as it is.
std::string unescape_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto u = escape_at(s, i);
    if (!u) {
      out.push_back(s[i++]);
      continue;
    }
    if (*u >= 0xd800 && *u < 0xdc00) {
      const auto lo = escape_at(s, i + 6);
      if (lo && *lo >= 0xdc00 && *lo < 0xe000) {
        append_utf8(out, 0x10000 + ((*u - 0xd800) << 10) + (*lo - 0xdc00));
        i += 12;
        continue;
      }
    }
    if (*u >= 0xd800 && *u < 0xe000) {
      out.append(s.substr(i, 6));  // a lone surrogate has no character
    } else {
      append_utf8(out, *u);
    }
    i += 6;
  }
  return out;
}

Message decode_error(FieldReader& r, int version) {
  r.skip();  // message version
  TwsError e;
  e.request_id = r.opt_int().value_or(-1);
  e.code = r.i32();
  e.message = unescape_unicode(r.str());
  if (version >= 166 && !r.at_end()) {
    e.advanced_order_reject_json = unescape_unicode(r.str());
  }
  if (is_notice_code(e.code)) {
    return Notice{e.request_id, e.code, std::move(e.message)};
  }
  return e;
}

std::vector<std::string> split_accounts(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ',')) {
    if (!item.empty()) {
      out.push_back(item);
    }
  }
  return out;
}

// conId, symbol, secType, lastTradeDate, strike, right, multiplier, exchange, currency,
// localSymbol, tradingClass: the contract block of open orders and positions.
void read_contract_block(FieldReader& r, Contract& c, bool with_multiplier_after_right = true) {
  c.con_id = r.i32();
  c.symbol = r.str();
  c.sec_type = r.str();
  c.last_trade_date_or_contract_month = r.str();
  c.strike = r.opt_double();
  c.right = r.str();
  if (with_multiplier_after_right) {
    c.multiplier = r.str();
  }
  c.exchange = r.str();
  c.currency = r.str();
  c.local_symbol = r.str();
  c.trading_class = r.str();
}

Message decode_position(FieldReader& r) {
  r.skip();  // message version
  PositionRow p;
  p.account = r.str();
  read_contract_block(r, p.contract);
  p.position = r.opt_double();
  p.avg_cost = r.opt_double();
  return p;
}

Message decode_order_status(FieldReader& r) {
  OrderStatus s;
  s.order_id = r.i32();
  s.status = r.str();
  s.filled = r.opt_double();
  s.remaining = r.opt_double();
  s.avg_fill_price = r.opt_double();
  s.perm_id = r.opt_i64();
  s.parent_id = r.opt_int();
  s.last_fill_price = r.opt_double();
  s.client_id = r.opt_int();
  s.why_held = r.str();
  if (!r.at_end()) {
    s.mkt_cap_price = r.opt_double();
  }
  return s;
}

// The open order is read up to its order-state status; what follows is not used here.
Message decode_open_order(FieldReader& r, int version) {
  OpenOrder o;
  o.order_id = r.i32();
  read_contract_block(r, o.contract);
  Order& ord = o.order;
  ord.action = r.str();
  ord.total_quantity = r.opt_double().value_or(0);
  ord.order_type = r.str();
  ord.limit_price = r.opt_double();
  ord.aux_price = r.opt_double();
  ord.tif = r.str();
  r.skip();  // oca group
  ord.account = r.str();
  r.skip(2);  // open/close, origin
  ord.order_ref = r.str();
  o.client_id = r.opt_int();
  o.perm_id = r.opt_i64();
  ord.outside_rth = r.boolean();
  r.skip(2);  // hidden, discretionary amount
  r.skip(2);  // good after time, shares allocation
  r.skip(3);  // FA group, method, percentage
  if (version < 177) {
    r.skip();  // FA profile
  }
  r.skip(5);  // model code, good till date, rule 80A, percent offset, settling firm
  r.skip(3);  // short-sale slot, designated location, exempt code
  r.skip();   // auction strategy
  r.skip(3);  // starting price, stock reference price, delta
  r.skip(2);  // stock range lower, upper
  r.skip(5);  // display size, block, sweep to fill, all or none, min quantity
  r.skip();   // OCA type
  r.skip(3);  // e-trade only, firm quote only, NBBO price cap
  r.skip(2);  // parent id, trigger method
  // Volatility orders.
  r.skip(2);  // volatility, volatility type
  const std::string dn_type = r.str();
  r.skip();  // delta-neutral aux price
  if (!dn_type.empty()) {
    r.skip(8);  // con id, settling firm, clearing account/intent, open/close, short sale, slot,
                // designated location
  }
  r.skip(2);  // continuous update, reference price type
  r.skip(2);  // trail stop price, trailing percent
  r.skip(2);  // basis points, basis points type
  // Combo legs.
  r.skip();  // legs description
  const int legs = r.i32();
  if (legs < 0 || legs > 1000) {
    throw DecodeError("implausible combo leg count");
  }
  r.skip(static_cast<std::size_t>(legs) * 8);
  const int leg_prices = r.i32();
  if (leg_prices < 0 || leg_prices > 1000) {
    throw DecodeError("implausible combo leg price count");
  }
  r.skip(static_cast<std::size_t>(leg_prices));
  const int smart_params = r.i32();
  if (smart_params < 0 || smart_params > 1000) {
    throw DecodeError("implausible smart routing parameter count");
  }
  r.skip(static_cast<std::size_t>(smart_params) * 2);
  // Scale orders.
  r.skip(2);  // init level size, subsequent level size
  const auto scale_increment = r.opt_double();
  if (scale_increment && *scale_increment > 0) {
    r.skip(7);
  }
  const std::string hedge_type = r.str();
  if (!hedge_type.empty()) {
    r.skip();  // hedge parameter
  }
  r.skip();   // opt out of smart routing
  r.skip(2);  // clearing account, clearing intent
  r.skip();   // not held
  if (r.boolean()) {
    r.skip(3);  // delta-neutral contract: con id, delta, price
  }
  const std::string algo = r.str();
  if (!algo.empty()) {
    const int n = r.i32();
    if (n < 0 || n > 1000) {
      throw DecodeError("implausible algo parameter count");
    }
    r.skip(static_cast<std::size_t>(n) * 2);
  }
  r.skip();  // solicited
  r.skip();  // what-if
  o.state.status = r.str();
  return o;
}

Message decode_contract_data(FieldReader& r) {
  ContractDetailsItem item;
  item.request_id = r.i32();
  ContractDetails& d = item.details;
  Contract& c = d.contract;
  c.symbol = r.str();
  c.sec_type = r.str();
  c.last_trade_date_or_contract_month = r.str();
  c.strike = r.opt_double();
  c.right = r.str();
  c.exchange = r.str();
  c.currency = r.str();
  c.local_symbol = r.str();
  d.market_name = r.str();
  c.trading_class = r.str();
  c.con_id = r.i32();
  d.min_tick = r.opt_double();
  c.multiplier = r.str();
  d.order_types = r.str();
  d.valid_exchanges = r.str();
  d.price_magnifier = r.opt_int();
  d.under_con_id = r.opt_int();
  d.long_name = unescape_unicode(r.str());
  c.primary_exchange = r.str();
  d.contract_month = r.str();
  d.industry = r.str();
  d.category = r.str();
  d.subcategory = r.str();
  d.time_zone_id = r.str();
  d.trading_hours = r.str();
  d.liquid_hours = r.str();
  if (r.at_end()) {
    return item;  // a shorter answer than TWS's own; what it has is read
  }
  r.skip(2);  // EV rule, EV multiplier
  const int sec_ids = r.i32();
  if (sec_ids < 0 || sec_ids > 1000) {
    throw DecodeError("implausible security id count");
  }
  r.skip(static_cast<std::size_t>(sec_ids) * 2);
  r.skip();   // aggregated group
  r.skip(2);  // underlying symbol, underlying security type
  r.skip(2);  // market rule ids, real expiration date
  d.stock_type = r.str();
  return item;
}

Message decode_symbol_samples(FieldReader& r, int version) {
  SymbolSamples s;
  s.request_id = r.i32();
  const int n = r.i32();
  if (n < 0 || n > 100000) {
    throw DecodeError("implausible description count");
  }
  for (int k = 0; k < n; ++k) {
    ContractDescription d;
    d.contract.con_id = r.i32();
    d.contract.symbol = r.str();
    d.contract.sec_type = r.str();
    d.contract.primary_exchange = r.str();
    d.contract.currency = r.str();
    const int types = r.i32();
    if (types < 0 || types > 1000) {
      throw DecodeError("implausible derivative type count");
    }
    for (int t = 0; t < types; ++t) {
      d.derivative_sec_types.push_back(r.str());
    }
    if (version >= detail::kVerBondIssuerId) {
      d.contract.description = unescape_unicode(r.str());
      d.contract.issuer_id = r.str();
    }
    s.descriptions.push_back(std::move(d));
  }
  return s;
}

Message decode_depth(FieldReader& r, bool level2) {
  r.skip();  // message version
  DepthRow d;
  d.request_id = r.i32();
  d.position = r.i32();
  if (level2) {
    d.market_maker = r.str();
  }
  d.operation = r.i32();
  d.side = r.i32();
  d.price = r.opt_double();
  d.size = r.opt_double();
  if (level2 && !r.at_end()) {
    d.smart_depth = r.boolean();
  }
  return d;
}

Message decode_tick_by_tick(FieldReader& r) {
  const int req = r.i32();
  const int type = r.i32();
  if (type != 1 && type != 2) {
    return TickByTickOther{req, type};
  }
  TickByTickTrade t;
  t.request_id = req;
  t.tick_type = type;
  t.time = r.opt_i64().value_or(0);
  t.price = r.opt_double();
  t.size = r.opt_double();
  const int mask = r.i32();
  t.past_limit = (mask & 1) != 0;
  t.unreported = (mask & 2) != 0;
  t.exchange = r.str();
  t.special_conditions = r.str();
  return t;
}

Message decode_fields(const Fields& f, int version, int id, std::optional<int>& req_seen) {
  FieldReader r(f, 1);
  switch (id) {
    case in::kErrMsg:
      return decode_error(r, version);
    case in::kManagedAccts: {
      r.skip();
      return ManagedAccounts{split_accounts(r.str())};
    }
    case in::kNextValidId: {
      r.skip();
      return NextValidId{r.i32()};
    }
    case in::kAccountSummary: {
      r.skip();
      AccountSummaryRow row;
      row.request_id = r.i32();
      req_seen = row.request_id;
      row.account = r.str();
      row.tag = r.str();
      row.value = r.str();
      row.currency = r.str();
      return row;
    }
    case in::kAccountSummaryEnd: {
      r.skip();
      return AccountSummaryEnd{r.i32()};
    }
    case in::kPositionData:
      return decode_position(r);
    case in::kPositionEnd:
      return PositionEnd{};
    case in::kOpenOrder:
      return decode_open_order(r, version);
    case in::kOrderStatus:
      return decode_order_status(r);
    case in::kOpenOrderEnd:
      return OpenOrderEnd{};
    case in::kExecutionData: {
      ExecutionDetails e;
      e.request_id = r.i32();
      e.order_id = r.i32();
      return e;
    }
    case in::kCommissionReport: {
      r.skip();
      return CommissionReport{r.str()};
    }
    case in::kPnl: {
      Pnl p;
      p.request_id = r.i32();
      req_seen = p.request_id;
      p.daily_pnl = r.opt_double();
      p.unrealized_pnl = r.opt_double();
      p.realized_pnl = r.opt_double();
      return p;
    }
    case in::kSymbolSamples: {
      FieldReader peek(f, 1);
      req_seen = peek.opt_int();
      return decode_symbol_samples(r, version);
    }
    case in::kContractData: {
      FieldReader peek(f, 1);
      req_seen = peek.opt_int();
      return decode_contract_data(r);
    }
    case in::kContractDataEnd: {
      r.skip();
      return ContractDetailsEnd{r.i32()};
    }
    case in::kMarketDepth:
    case in::kMarketDepthL2: {
      FieldReader peek(f, 2);
      req_seen = peek.opt_int();
      return decode_depth(r, id == in::kMarketDepthL2);
    }
    case in::kTickByTick: {
      FieldReader peek(f, 1);
      req_seen = peek.opt_int();
      return decode_tick_by_tick(r);
    }
    case in::kTickPrice: {
      r.skip();
      TickPrice t;
      t.request_id = r.i32();
      req_seen = t.request_id;
      t.tick_type = r.i32();
      t.price = r.opt_double();
      t.size = r.opt_double();
      t.attributes = r.i32();
      return t;
    }
    case in::kTickSize: {
      r.skip();
      TickSize t;
      t.request_id = r.i32();
      req_seen = t.request_id;
      t.tick_type = r.i32();
      t.size = r.opt_double();
      return t;
    }
    case in::kTickString: {
      r.skip();
      TickString t;
      t.request_id = r.i32();
      req_seen = t.request_id;
      t.tick_type = r.i32();
      t.value = r.str();
      return t;
    }
    case in::kTickGeneric: {
      r.skip();
      TickGeneric t;
      t.request_id = r.i32();
      req_seen = t.request_id;
      t.tick_type = r.i32();
      t.value = r.opt_double();
      return t;
    }
    case in::kTickReqParams:
      return TickReqParams{r.i32()};
    case in::kTickSnapshotEnd: {
      r.skip();
      return TickSnapshotEnd{r.i32()};
    }
    case in::kMarketDataType: {
      r.skip();
      MarketDataType m;
      m.request_id = r.i32();
      m.type = r.i32();
      return m;
    }
    default:
      return Unhandled{id};
  }
}

}  // namespace

std::string TwsError::display() const {
  return "TWS error " + std::to_string(code) + ": " + message;
}

Message decode_message(const Fields& fields, int server_version) {
  if (fields.empty()) {
    return Undecodable{0, std::nullopt, "empty message"};
  }
  int id = 0;
  const std::string& head = fields[0];
  auto [p, ec] = std::from_chars(head.data(), head.data() + head.size(), id);
  if (ec != std::errc() || p != head.data() + head.size()) {
    return Undecodable{0, std::nullopt, "message id is not a number"};
  }
  std::optional<int> req_seen;
  try {
    return decode_fields(fields, server_version, id, req_seen);
  } catch (const DecodeError& e) {
    return Undecodable{id, req_seen, e.what()};
  }
}

}  // namespace morvalen::tws
