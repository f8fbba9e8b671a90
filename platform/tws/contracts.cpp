// Contract requests: matching symbols and contract details; the stock contract.

#include "platform/tws/async_client.hpp"
#include "platform/tws/client.hpp"
#include "platform/tws/detail/core.hpp"
#include "platform/tws/detail/encode.hpp"
#include "platform/tws/detail/fields.hpp"
#include "platform/tws/detail/protocol.hpp"

namespace morvalen::tws {

// Builds the contract requests and gathers their answers. Each request gets a fresh id and a route
// that says which message ends it, and is then opened as a subscription. The blocking calls read
// that subscription until the result, an error, the end of the connection or one overall reply
// deadline. Request fields are positional, so the encoders must keep their order.
Contract stock_contract(std::string symbol) {
  Contract c;
  c.symbol = std::move(symbol);
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

// Splits at semicolons and drops empty entries: "a;;b;" gives "a" and "b". The last entry needs no
// semicolon, as the end of the text stands in for one; start then passes the size and the loop
// stops.
std::vector<std::string> ContractDetails::trading_hours_entries() const {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= trading_hours.size()) {
    auto semi = trading_hours.find(';', start);
    if (semi == std::string::npos) {
      semi = trading_hours.size();
    }
    if (semi > start) {
      out.push_back(trading_hours.substr(start, semi - start));
    }
    start = semi + 1;
  }
  return out;
}

namespace detail {

Fields enc_req_matching_symbols(int req_id, const std::string& pattern) {
  return FieldWriter().i(out::kReqMatchingSymbols).i(req_id).str(pattern).take();
}

Fields enc_req_contract_details(int version, int req_id, const Contract& c) {
  FieldWriter w;
  w.i(out::kReqContractData).i(8).i(req_id);
  w.i(c.con_id).str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month);
  // An absent strike is sent as 0, so the fields after it keep their places.
  w.d(c.strike.value_or(0.0)).str(c.right).str(c.multiplier).str(c.exchange);
  w.str(c.primary_exchange).str(c.currency).str(c.local_symbol).str(c.trading_class);
  w.b(c.include_expired).str(c.sec_id_type).str(c.sec_id);
  // Only servers from this version on get the extra field.
  if (version >= kVerBondIssuerId) {
    w.str(c.issuer_id);
  }
  return w.take();
}

}  // namespace detail

using detail::Route;

Result<std::vector<ContractDescription>, Error> Client::matching_symbols(
    const std::string& pattern) {
  auto route = std::make_shared<Route>();
  route->id = next_request_id();
  route->end_on_error = true;
  // The samples come as a single message, so the first one also completes the request.
  route->ends = [](const Message& m) { return std::holds_alternative<SymbolSamples>(m); };
  auto sub = open(route, detail::enc_req_matching_symbols(route->id, pattern));
  if (!sub) {
    return err(std::move(sub).error());
  }
  // Fixed once for the whole exchange, so unrelated messages on the route do not prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + core().options().reply_timeout;
  for (;;) {
    auto r = sub->next_until(deadline);
    if (r.state == ReadState::Empty) {
      return err(Error{Error::Kind::Timeout, "no answer from TWS to the symbol search"});
    }
    if (r.state == ReadState::Ended) {
      return err(core().closed_error());
    }
    // Messages that are neither samples nor an error are passed over, and the loop reads on.
    if (auto* s = std::get_if<SymbolSamples>(&*r.item)) {
      return std::move(s->descriptions);
    }
    if (auto* e = std::get_if<TwsError>(&*r.item)) {
      return err(Error{Error::Kind::Tws, e->display(), e->code});
    }
  }
}

// Returns without waiting for an answer; the caller reads the details from the subscription until
// the end message. The server version is passed on because it decides the request's last field.
Result<Subscription, Error> Client::request_contract_details(const Contract& contract) {
  auto route = std::make_shared<Route>();
  route->id = next_request_id();
  route->end_on_error = true;
  route->ends = [](const Message& m) { return std::holds_alternative<ContractDetailsEnd>(m); };
  return open(route, detail::enc_req_contract_details(server_version(), route->id, contract));
}

Result<std::vector<ContractDetails>, Error> Client::contract_details(const Contract& contract) {
  auto sub = request_contract_details(contract);
  if (!sub) {
    return err(std::move(sub).error());
  }
  ContractDetailsGather gather;
  const auto deadline = std::chrono::steady_clock::now() + core().options().reply_timeout;
  for (;;) {
    auto r = sub->next_until(deadline);
    if (r.state == ReadState::Empty) {
      return err(Error{Error::Kind::Timeout, "no answer from TWS to the contract-details request"});
    }
    if (r.state == ReadState::Ended) {
      return err(core().closed_error());
    }
    // Details arrive one per message, so each item is fed in until the gatherer reports that it is
    // finished; its result is then the answer.
    if (gather.feed(std::move(r.item))) {
      return gather.take();
    }
  }
}

}  // namespace morvalen::tws
