// Order requests: place, cancel, all open orders and the order-update stream.

#include "platform/tws/client.hpp"
#include "platform/tws/detail/core.hpp"
#include "platform/tws/detail/encode.hpp"
#include "platform/tws/detail/fields.hpp"
#include "platform/tws/detail/protocol.hpp"

namespace morvalen::tws {

namespace detail {

namespace {
// TWS's markers for a number left unset.
constexpr const char* kUnsetDoubleText = "1.7976931348623157E308";
constexpr const char* kUnsetIntText = "2147483647";
}  // namespace

Fields enc_req_all_open_orders() {
  return FieldWriter().i(out::kReqAllOpenOrders).i(1).take();
}

Fields enc_place_order(int version, int order_id, const Contract& c, const Order& o) {
  FieldWriter w;
  w.i(out::kPlaceOrder).i(order_id);
  // Contract.
  w.i(c.con_id).str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month);
  w.d(c.strike.value_or(0.0)).str(c.right).str(c.multiplier).str(c.exchange);
  w.str(c.primary_exchange).str(c.currency).str(c.local_symbol).str(c.trading_class);
  w.str(c.sec_id_type).str(c.sec_id);
  // Main order fields.
  w.str(o.action).d(o.total_quantity).str(o.order_type).d(o.limit_price).d(o.aux_price);
  // Extended fields, at TWS's defaults except where the order sets them.
  w.str(o.tif).empty();      // OCA group
  w.str(o.account).empty();  // open/close
  w.i(0);                    // origin: customer
  w.str(o.order_ref).b(o.transmit);
  w.i(0).b(false).b(false);     // parent id, block order, sweep to fill
  w.i(0).i(0);                  // display size, trigger method
  w.b(o.outside_rth).b(false);  // outside RTH, hidden
  w.empty();                    // shares allocation (no longer used)
  w.i(0).empty().empty();       // discretionary amount, good after, good till
  w.empty(3);                   // FA group, method, percentage
  if (version < 177) {
    w.empty();  // FA profile
  }
  w.empty();                    // model code
  w.i(0).empty().i(-1);         // short-sale slot, designated location, exempt code
  w.i(0).empty().empty();       // OCA type, rule 80A, settling firm
  w.b(false).empty().empty();   // all or none, min quantity, percent offset
  w.b(false).b(false).empty();  // e-trade only, firm quote only, NBBO price cap
  w.i(0);                       // auction strategy
  w.empty(5);                   // starting price, stock ref price, delta, stock range lower, upper
  w.b(false);                   // override percentage constraints
  w.empty(4);  // volatility, volatility type, delta-neutral order type, delta-neutral aux price
  w.b(false).empty();   // continuous update, reference price type
  w.empty(2);           // trail stop price, trailing percent
  w.empty(3);           // scale init level size, subsequent level size, price increment
  w.empty(3);           // scale table, active start time, active stop time
  w.empty();            // hedge type
  w.b(false);           // opt out of SMART routing
  w.empty(2);           // clearing account, clearing intent
  w.b(false);           // not held
  w.b(false);           // no delta-neutral contract
  w.empty(2);           // algo strategy, algo id
  w.b(false);           // what-if
  w.empty();            // misc options
  w.b(false);           // solicited
  w.b(false).b(false);  // randomize size, randomize price
  w.i(0);               // no conditions
  // TWS reads these as unset only in their marker form, not as empty fields.
  w.empty();  // adjusted order type
  for (int k = 0; k < 5; ++k) {
    w.str(kUnsetDoubleText);  // trigger, limit offset, adjusted stop, stop limit, trailing amount
  }
  w.i(0);                   // adjustable trailing unit
  w.empty();                // ext operator
  w.empty(2);               // soft dollar tier name, value
  w.str(kUnsetDoubleText);  // cash quantity
  w.empty(4);               // MiFID II decision maker, algo, execution trader, algo
  w.b(false);               // do not use auto price for hedge
  w.b(false);               // OMS container
  w.b(false);               // discretionary up to limit price
  w.empty();                // use price management algo: TWS default
  w.str(kUnsetIntText);     // duration
  w.str(kUnsetIntText);     // post to ATS
  w.b(false);               // auto cancel parent
  w.empty();                // advanced error override
  if (version >= kVerManualOrderTime) {
    w.empty();  // manual order time
  }
  return w.take();
}

Fields enc_cancel_order(int version, int order_id) {
  FieldWriter w;
  w.i(out::kCancelOrder).i(1).i(order_id);
  if (version >= kVerManualOrderTime) {
    w.empty();  // manual order cancel time
  }
  return w.take();
}

}  // namespace detail

using detail::Route;

Result<Subscription, Error> Client::all_open_orders() {
  auto route = std::make_shared<Route>();
  route->kind = Route::Kind::OpenOrders;
  return open(route, detail::enc_req_all_open_orders());
}

Result<Subscription, Error> Client::order_updates() {
  auto route = std::make_shared<Route>();
  route->kind = Route::Kind::OrderUpdates;
  return open(route, {});
}

Result<void, Error> Client::place_order(int order_id, const Contract& contract,
                                        const Order& order) {
  return core().send(detail::enc_place_order(server_version(), order_id, contract, order));
}

Result<Subscription, Error> Client::cancel_order(int order_id) {
  auto route = std::make_shared<Route>();
  route->kind = Route::Kind::OrderWaiter;
  route->id = order_id;
  route->stream->set_deadline(std::chrono::steady_clock::now() + core().options().reply_timeout);
  return open(route, detail::enc_cancel_order(server_version(), order_id));
}

}  // namespace morvalen::tws
