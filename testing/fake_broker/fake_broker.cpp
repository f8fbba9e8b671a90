/*
 * Turns broker operations into recorded text and scripted answers. An operation renders its
 * arguments, passes them through enter(), which records the call and blocks while that operation
 * is held, and then takes its result from the matching script. One mutex guards the call list and
 * the held set, and one condition variable serves both the held calls and the tests waiting for a
 * call to arrive. A test can thus hold an operation, wait until it is recorded, look at the state
 * in between and release it.
 */
#include "testing/fake_broker/fake_broker.hpp"

#include <algorithm>
#include <sstream>

namespace morvalen::testing {

namespace {

std::string text(std::string_view v) {
  return std::string(v);
}
// With 17 significant digits, different doubles give different text. Expected values must be
// written the same way: 100 gives "100" and 150.25 gives "150.25", but 0.1 gives
// "0.10000000000000001".
std::string text(double v) {
  std::ostringstream out;
  out.precision(17);
  out << v;
  return out.str();
}
std::string text(std::int64_t v) {
  return std::to_string(v);
}
// An absent value and an empty string stay distinct: "None" against "".
template <class T>
std::string text(const std::optional<T>& v) {
  return v ? text(*v) : "None";
}
// An empty list gives "", and two symbols give "AAPL,MSFT".
std::string text(const std::vector<std::string>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    out += (i ? "," : "") + v[i];
  }
  return out;
}

}  // namespace

// Holds do not count up: holding an operation twice still takes one release. Calls that have
// already left enter() are not affected.
void FakeBroker::hold(const std::string& op) {
  std::lock_guard lock(mutex_);
  held_.insert(op);
}

void FakeBroker::release(const std::string& op) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(op);
  }
  // Wakes all waiters, because held calls of other operations and wait_for_calls() share this
  // condition variable; waking just one could pick a thread that has to go on waiting.
  changed_.notify_all();
}

bool FakeBroker::wait_for_calls(const std::string& op, std::size_t count,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts calls since the broker was made, not since this wait began, so it returns at once if
  // enough are already there. A held call counts, as it is recorded before it blocks.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(),
                                                  [&](auto& c) { return c.op == op; })) >= count;
  });
}

std::vector<BrokerCall> FakeBroker::calls() const {
  std::lock_guard lock(mutex_);
  // A copy made under the lock, so the caller can go through it while other threads add calls.
  return calls_;
}

std::vector<BrokerCall> FakeBroker::calls_of(const std::string& op) const {
  std::lock_guard lock(mutex_);
  std::vector<BrokerCall> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
               [&](const BrokerCall& c) { return c.op == op; });
  return out;
}

std::size_t FakeBroker::call_count(const std::string& op) const {
  // Takes no lock itself: calls_of() does, and the mutex is not recursive.
  return calls_of(op).size();
}

void FakeBroker::enter(std::string op, std::vector<std::string> args) {
  std::unique_lock lock(mutex_);
  // The name is copied, not moved, because the wait below still reads it.
  calls_.push_back({op, std::move(args)});
  changed_.notify_all();
  // The wait gives up the mutex, so other operations and release() can go on meanwhile. It has no
  // time-out: a held call stays here until its operation is released.
  changed_.wait(lock, [&] { return held_.count(op) == 0; });
}

core::BrokerResult<std::string> FakeBroker::place_order(
    std::string_view symbol, std::string_view side, std::string_view order_type, double quantity,
    std::optional<double> limit_price, std::optional<double> stop_price,
    std::string_view time_in_force, std::optional<std::string_view> position_effect,
    std::optional<std::string_view> instrument_id) {
  enter("place_order",
        {text(symbol), text(side), text(order_type), text(quantity), text(limit_price),
         text(stop_price), text(time_in_force), text(position_effect), text(instrument_id)});
  // The answer is taken only after the hold ends, so one queued while the call was waiting can
  // still be used. If the script throws, the call has already been recorded.
  return script.place_order.next();
}

core::BrokerResult<std::string> FakeBroker::cancel_order(std::string_view account_id,
                                                         std::string_view order_chain_id) {
  enter("cancel_order", {text(account_id), text(order_chain_id)});
  return script.cancel_order.next();
}

core::BrokerResult<std::string> FakeBroker::close_position(std::string_view position_code,
                                                           std::string_view symbol) {
  enter("close_position", {text(position_code), text(symbol)});
  return script.close_position.next();
}

core::BrokerResult<std::vector<core::DxTradeSuggest>> FakeBroker::search_symbol(
    std::string_view query) {
  enter("search_symbol", {text(query)});
  return script.search_symbol.next();
}

core::BrokerResult<core::Instrument> FakeBroker::get_instrument_info(std::string_view symbol) {
  enter("get_instrument_info", {text(symbol)});
  return script.get_instrument_info.next();
}

core::BrokerResult<void> FakeBroker::switch_account(std::string_view account_id) {
  enter("switch_account", {text(account_id)});
  return script.switch_account.next();
}

core::BrokerResult<void> FakeBroker::subscribe_quotes(const std::vector<std::string>& symbols) {
  enter("subscribe_quotes", {text(symbols)});
  return script.subscribe_quotes.next();
}

core::BrokerResult<void> FakeBroker::subscribe_depth(const std::vector<std::string>& add,
                                                     const std::vector<std::string>& remove) {
  // The two lists stay separate arguments: adding AAPL and removing nothing is recorded as "AAPL"
  // and "".
  enter("subscribe_depth", {text(add), text(remove)});
  return script.subscribe_depth.next();
}

core::BrokerResult<void> FakeBroker::subscribe_time_and_sales(
    const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  enter("subscribe_time_and_sales", {text(add), text(remove)});
  return script.subscribe_time_and_sales.next();
}

core::BrokerResult<std::vector<core::Position>> FakeBroker::get_positions() {
  enter("get_positions", {});
  // With nothing scripted this is a successful, empty list.
  return script.get_positions.next();
}

core::BrokerResult<std::vector<core::Order>> FakeBroker::get_orders() {
  enter("get_orders", {});
  return script.get_orders.next();
}

// Neither recorded nor held, so asking for the name does not disturb call counts.
std::string FakeBroker::broker_name() const {
  return name_;
}

core::BrokerResult<void> FakeBroker::request_order_history(std::int64_t from, std::int64_t to) {
  enter("request_order_history", {text(from), text(to)});
  return script.request_order_history.next();
}

core::BrokerResult<void> FakeBroker::request_short_locate(std::string_view symbol,
                                                          std::int64_t quantity,
                                                          std::string_view destination) {
  enter("request_short_locate", {text(symbol), text(quantity), text(destination)});
  return script.request_short_locate.next();
}

core::BrokerResult<void> FakeBroker::accept_short_locate(std::string_view request_id) {
  enter("accept_short_locate", {text(request_id)});
  return script.accept_short_locate.next();
}

core::BrokerResult<void> FakeBroker::decline_short_locate(std::string_view request_id) {
  enter("decline_short_locate", {text(request_id)});
  return script.decline_short_locate.next();
}

// Can be held like the others but has no script, so it cannot be made to throw. It changes no
// state either: later calls are answered as before.
void FakeBroker::disconnect() {
  enter("disconnect", {});
}

}  // namespace morvalen::testing
