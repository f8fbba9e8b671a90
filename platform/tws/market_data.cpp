// Market-data requests: depth, tick-by-tick trades and streaming ticks.

#include "platform/tws/client.hpp"
#include "platform/tws/detail/core.hpp"
#include "platform/tws/detail/encode.hpp"
#include "platform/tws/detail/fields.hpp"
#include "platform/tws/detail/protocol.hpp"

namespace morvalen::tws {

namespace detail {

namespace {
// conId .. exchange, primary exchange, currency, local symbol, trading class.
void put_contract(FieldWriter& w, const Contract& c) {
  // Appends twelve fields in a fixed order. Fields carry no names, so an empty string must still
  // go out to keep its place.
  w.i(c.con_id).str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month);
  // A missing strike goes out as a formatted 0.0. Passing the optional itself would select the
  // other d overload and write an empty field.
  w.d(c.strike.value_or(0.0)).str(c.right).str(c.multiplier).str(c.exchange);
  w.str(c.primary_exchange).str(c.currency).str(c.local_symbol).str(c.trading_class);
}
}  // namespace

Fields enc_req_market_depth(int req_id, const Contract& c, int rows, bool smart_depth) {
  FieldWriter w;
  w.i(out::kReqMktDepth).i(5).i(req_id);
  put_contract(w, c);
  // Three leading fields, twelve for the contract and these three make 18; the last is empty but
  // still counts.
  w.i(rows).b(smart_depth).empty();  // depth options
  return w.take();
}

Fields enc_cancel_market_depth(int req_id, bool smart_depth) {
  return FieldWriter().i(out::kCancelMktDepth).i(1).i(req_id).b(smart_depth).take();
}

Fields enc_req_tick_by_tick(int req_id, const Contract& c, const std::string& tick_type,
                            int number_of_ticks, bool ignore_size) {
  FieldWriter w;
  // The request id directly follows the message number, as in the cancel below; the depth and
  // market-data messages have another number between the two.
  w.i(out::kReqTickByTick).i(req_id);
  put_contract(w, c);
  w.str(tick_type).i(number_of_ticks).b(ignore_size);
  return w.take();
}

Fields enc_cancel_tick_by_tick(int req_id) {
  return FieldWriter().i(out::kCancelTickByTick).i(req_id).take();
}

Fields enc_req_market_data(int req_id, const Contract& c, const std::string& generic_ticks,
                           bool snapshot, bool regulatory_snapshot) {
  FieldWriter w;
  w.i(out::kReqMktData).i(11).i(req_id);
  put_contract(w, c);
  // Without this field, generic_ticks and both snapshot flags would each move one place forward.
  w.b(false);                                                       // no delta-neutral contract
  w.str(generic_ticks).b(snapshot).b(regulatory_snapshot).empty();  // market data options
  return w.take();
}

Fields enc_cancel_market_data(int req_id) {
  return FieldWriter().i(out::kCancelMktData).i(2).i(req_id).take();
}

}  // namespace detail

using detail::Route;

// Follows the same steps as the two calls below: one new id goes into the route, its cancel and
// the request, and open gets the route together with the encoded request.
Result<Subscription, Error> Client::market_depth(const Contract& contract, int rows,
                                                 bool smart_depth) {
  auto route = std::make_shared<Route>();
  route->id = next_request_id();
  // Built up front because the route is released later, when smart_depth is no longer at hand.
  route->cancel = detail::enc_cancel_market_depth(route->id, smart_depth);
  return open(route, detail::enc_req_market_depth(route->id, contract, rows, smart_depth));
}

Result<Subscription, Error> Client::tick_by_tick(const Contract& contract,
                                                 const std::string& tick_type, int number_of_ticks,
                                                 bool ignore_size) {
  auto route = std::make_shared<Route>();
  route->id = next_request_id();
  // The id alone is enough here; tick_type, number_of_ticks and ignore_size appear only in the
  // request.
  route->cancel = detail::enc_cancel_tick_by_tick(route->id);
  return open(route, detail::enc_req_tick_by_tick(route->id, contract, tick_type, number_of_ticks,
                                                  ignore_size));
}

// The route keeps its defaults, as in the two calls above: kind Request, and end_on_error false,
// so a TWS error about the request is not marked as ending its answers.
Result<Subscription, Error> Client::market_data(const Contract& contract,
                                                const std::string& generic_ticks, bool snapshot,
                                                bool regulatory_snapshot) {
  auto route = std::make_shared<Route>();
  route->id = next_request_id();
  route->cancel = detail::enc_cancel_market_data(route->id);
  return open(route, detail::enc_req_market_data(route->id, contract, generic_ticks, snapshot,
                                                 regulatory_snapshot));
}

}  // namespace morvalen::tws
