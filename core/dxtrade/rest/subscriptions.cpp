/*
 * Builds the JSON bodies that register symbols for streaming and sends them, and moves the
 * connection to another account. Registrations share put_logged, which swallows the outcome after
 * logging it, so their callers get success even when the server is unreachable. The account switch
 * is the exception: it reports each failure, and it changes local state only after the server has
 * accepted. That state is split between the stream's lists and the shared account id, and the
 * lists must move first.
 */
#include "core/dxtrade/rest/subscriptions.hpp"

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/ws/log_text.hpp"
#include "platform/json/json_writer.hpp"

namespace morvalen::dxtrade {
namespace {

// An empty list is written as [], so the member is present even when there is nothing to add or
// remove.
void strings(json::JsonWriter& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& s : items)
    w.string(s);
  w.end_array();
}

// Each symbol yields two entries, one per model filter: AAPL and GME give four, with both AAPL
// entries first. Removal uses the same expansion, so it names the same pairs that adding did.
void depth_entries(json::JsonWriter& w, const std::vector<std::string>& symbols) {
  w.begin_array();
  for (const auto& s : symbols) {
    for (const char* filter : {"ORDER", "COMPOSITE_REGIONAL"}) {
      w.begin_object();
      w.key("modelFilter");
      w.string(filter);
      w.key("symbol");
      w.string(s);
      w.end_object();
    }
  }
  w.end_array();
}

// One registration PUT; the outcome only goes to the debug log.
void put_logged(const DxTradeRestContext& c, const std::string& url, const std::string& body,
                std::string_view tag, std::string_view what) {
  // Logged before sending, so the body is on record even if the request never gets an answer.
  core::debug_log_if_enabled(std::string(tag) + " PUT " + url + " body=" + body);
  auto sent = dxtrade_request(c.session, "PUT", url, body);
  if (!sent) {
    core::debug_log_if_enabled(std::string(tag) + " " + std::string(what) +
                               " failed: " + sent.error().text);
    return;
  }
  // An HTTP error status is logged here like a success; only the number tells them apart. The body
  // is cut to its first 500 characters.
  core::debug_log_if_enabled(std::string(tag) + " " + std::string(what) + " response (" +
                             std::to_string(sent->status) +
                             "): " + std::string(first_chars(sent->body, 500)));
}

core::BrokerError unlisted(const std::string& account) {
  return core::BrokerError::config("account " + account + " is not in the account list");
}

}  // namespace

std::string instruments_body(const std::vector<std::string>& symbols) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("instruments");
  strings(w, symbols);
  w.end_object();
  return out;
}

std::string quotes_body(const std::vector<std::string>& symbols) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("symbolsToAdd");
  strings(w, symbols);
  w.key("symbolsToRemove");
  // Quotes are only ever added through this body; the removal list is present but empty.
  strings(w, {});
  w.end_object();
  return out;
}

std::string depth_body(const std::vector<std::string>& add,
                       const std::vector<std::string>& remove) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("symbolsToAdd");
  depth_entries(w, add);
  w.key("symbolsToRemove");
  depth_entries(w, remove);
  w.end_object();
  return out;
}

std::string time_and_sales_body(const std::vector<std::string>& add,
                                const std::vector<std::string>& remove) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("symbolsToAdd");
  strings(w, add);
  w.key("symbolsToRemove");
  strings(w, remove);
  w.end_object();
  return out;
}

// Checks the account list, asks the server, then updates the stream's side and last the shared id.
// An early return at any of these steps leaves account_id untouched.
core::BrokerResult<void> dxtrade_switch_account(const DxTradeRestContext& c,
                                                std::string_view account_id) {
  const std::string id(account_id);
  // The trading state would refuse it too: the server must not move to an account the page
  // cannot show.
  if (!c.lists.holds_account(id))
    return err(unlisted(id));
  // The lambda bounds the lock's life: the jar is released as soon as the answer is in, before the
  // status is examined or the stream's lists are touched.
  Result<DxTradeResponse, core::BrokerError> sent = [&] {
    // Held across the request: no other request of the connection mixes its cookies in.
    auto jar = c.session.cookies.lock();
    return dxtrade_post_xhr(c.session.agent, c.session.base_url, c.session.csrf_token, id, *jar);
  }();
  if (!sent)
    return err(std::move(sent).error());
  // Redirects count as refusals too, since a 3xx answer does not show that the switch took place.
  if (sent->status >= 300) {
    // Orders must not go out for an account the server never switched to.
    return err(core::BrokerError::http("account switch to " + id + " refused: HTTP " +
                                       std::to_string(sent->status) + ": " + sent->body));
  }
  // The server took the user's choice: the account the page now shows is this one, so orders
  // for it must go out even from a server that never announces the switch on the stream. The
  // stream's side moves first: until both agree, orders are refused rather than misdirected.
  if (!c.lists.follow_switch(id))
    return err(unlisted(id));
  // Reached only if the lists still held the account after the request; they may have changed
  // since the first check, which is why follow_switch has a result of its own.
  c.account_id.set(id);
  return {};
}

// Sends two registrations in turn, the instruments first and then their market data. The second
// goes out whatever became of the first.
core::BrokerResult<void> dxtrade_subscribe_quotes(const DxTradeRestContext& c,
                                                  const std::vector<std::string>& symbols) {
  put_logged(c, c.session.base_url + "/api/instruments/subscribeInstrumentSymbols",
             instruments_body(symbols), "[instruments]", "subscribe");
  put_logged(c, c.session.base_url + "/api/marketdata", quotes_body(symbols), "[quotes]",
             "marketdata subscribe");
  return {};
}

// Additions and removals travel in one request, so a change of symbols needs a single call.
core::BrokerResult<void> dxtrade_subscribe_depth(const DxTradeRestContext& c,
                                                 const std::vector<std::string>& add,
                                                 const std::vector<std::string>& remove) {
  put_logged(c, c.session.base_url + "/api/marketdepth", depth_body(add, remove), "[depth]",
             "marketdepth subscribe");
  return {};
}

core::BrokerResult<void> dxtrade_subscribe_time_and_sales(const DxTradeRestContext& c,
                                                          const std::vector<std::string>& add,
                                                          const std::vector<std::string>& remove) {
  put_logged(c, c.session.base_url + "/api/timeandsale", time_and_sales_body(add, remove), "[tas]",
             "timeandsale subscribe");
  return {};
}

// Only asks for the history: the answer's body is neither returned nor logged. Both bounds go into
// the query as given, without a check or conversion.
core::BrokerResult<void> dxtrade_request_order_history(const DxTradeRestContext& c,
                                                       std::int64_t from, std::int64_t to) {
  const std::string url = c.session.base_url +
                          "/api/orders/historyToOrders?from=" + std::to_string(from) +
                          "&to=" + std::to_string(to);
  core::debug_log_if_enabled("[orders] POST " + url);
  auto sent = dxtrade_request(c.session, "POST", url, "");
  if (!sent) {
    core::debug_log_if_enabled("[orders] historyToOrders failed: " + sent.error().text);
  } else {
    core::debug_log_if_enabled("[orders] historyToOrders request accepted (HTTP " +
                               std::to_string(sent->status) + ")");
  }
  return {};
}

}  // namespace morvalen::dxtrade
