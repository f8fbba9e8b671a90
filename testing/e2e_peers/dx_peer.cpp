/*
 * Plays a brokerage server from memory: it answers REST calls and streams accounts, orders and
 * positions to the client under test. A new stream supersedes the earlier ones, gets the whole
 * book as its first frame, and then live() sends what is queued in its Outbox. REST handlers and
 * the DxPeer controls change the shared State and queue the resulting frames for the newest stream
 * through push_locked(). One mutex covers that state, and most helpers that build or queue frames
 * expect the caller to hold it already.
 */
#include "testing/e2e_peers/dx_peer.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_dxtrade/fake_dxtrade_world.hpp"

namespace morvalen::testing {
namespace {

using nlohmann::json;

// The first part of each stream's first frame, ahead of the typed messages.
const char* const kTrackingId = "11111111-2222-3333-4444-555555555555";

// What the stream thread of one connection is asked to do next.
struct Outbox {
  std::deque<std::optional<std::string>> items;  // a frame, or none: drop the connection
  // Set by a newer stream, a drop, a failed send or the shutdown, and never cleared; live()
  // returns when it sees it.
  bool superseded = false;
  bool silent = false;  // neither reads nor writes any more, and does not close
};

// Gives the raw value without percent-decoding, or an empty string if the name is absent. For
// "/x?accountId=A1&orderChainId=CH2" and "orderChainId", the first pair does not match and the
// second gives "CH2".
std::string query_value(const std::string& target, const std::string& name) {
  const auto q = target.find('?');
  if (q == std::string::npos)
    return {};
  std::size_t at = q + 1;
  while (at < target.size()) {
    auto end = target.find('&', at);
    if (end == std::string::npos)
      end = target.size();
    const std::string pair = target.substr(at, end - at);
    // The "=" belongs to the prefix, so asking for "account" does not match "accountId=A1".
    if (pair.rfind(name + "=", 0) == 0)
      return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

json account(const std::string& id, bool paper) {
  return {{"id", id}, {"accountCode", "C-" + id}, {"paperMoney", paper}};
}

}  // namespace

struct DxPeer::State {
  std::mutex mu;
  std::condition_variable cv;
  // Only appended to, so the back is the newest stream and the only one that frames are queued
  // for.
  std::vector<std::shared_ptr<Outbox>> streams;
  // Zero means off; any other value is the status that every REST call handled by http() gets.
  unsigned fail_status = 0;
  bool confirm_switch = true;  // off: a switch is confirmed only by its REST answer
  std::optional<std::string> reject_reason;
  int next_order = 0;
  std::map<std::string, std::vector<json>> orders;  // per account, in placing order
  // Each order's text as orders_message writes it; an empty text is one to write again. A
  // busy day's list is sent whole on every change, and writing 5,000 orders afresh each time
  // made the fake the slowest part of the path it stands in for.
  std::map<std::string, std::vector<std::string>> order_texts;
  std::map<std::string, json> positions;
  std::unique_ptr<FakeDxtradeWorld> world;  // last: it stops before the rest goes

  // A1 starts long 100 AAPL with no orders, and A2 short 40 MSFT with one working order. L1, which
  // first_frame() also lists, has no entry here, so an order for it is refused as an unknown
  // account.
  State() {
    positions["A1"] =
        json::array({{{"uid", "A1-AAPL"},
                      {"accountId", "A1"},
                      {"positionKey", {{"instrumentId", "7001"}, {"positionCode", "AAPL"}}},
                      {"quantity", 100},
                      {"costBasis", 9.5},
                      {"symbol", "AAPL"}}});
    positions["A2"] =
        json::array({{{"uid", "A2-MSFT"},
                      {"accountId", "A2"},
                      {"positionKey", {{"instrumentId", "7002"}, {"positionCode", "MSFT"}}},
                      {"quantity", -40},
                      {"costBasis", 301.25},
                      {"symbol", "MSFT"}}});
    orders["A1"] = {};
    orders["A2"] = {order_json("A2", "MSFT", "SELL", "LIMIT", 40, 305.5, "WORKING", 1)};
  }

  json order_json(const std::string& acct, const std::string& symbol, const std::string& side,
                  const std::string& type, double quantity, std::optional<double> limit,
                  const std::string& status, std::int64_t version) {
    // One counter serves all accounts, so ids are unique across them: the third order made is O3,
    // OC3 and CH3.
    const std::string n = std::to_string(++next_order);
    json o = {{"account", acct},
              {"orderId", "O" + n},
              {"orderCode", "OC" + n},
              {"orderChainId", "CH" + n},
              {"version", version},
              {"type", type},
              {"instrument", symbol},
              {"side", side},
              {"tif", "DAY"},
              {"status", status},
              {"finalStatus", status != "WORKING"},
              {"quantity", quantity},
              {"filledQuantity", 0},
              {"remainingQuantity", quantity},
              {"issueTime", "2026-12-16T14:30:00.000Z"},
              {"transactionTime", "2026-12-16T14:30:00.000Z"}};
    // An order without a limit has no limitPrice key at all, rather than a null one.
    if (limit)
      o["limitPrice"] = *limit;
    return o;
  }

  // An empty account leaves accountId out, as for messages that concern no single account.
  static std::string message(const std::string& type, const std::string& acct, json body) {
    json m = {{"type", type}, {"body", std::move(body)}};
    if (!acct.empty())
      m["accountId"] = acct;
    return m.dump();
  }

  // The order at `index` of the account's list has changed.
  void order_changed(const std::string& acct, std::size_t index) {
    // Must follow every change to a stored order, or orders_message() goes on sending the old
    // text. The text is emptied rather than erased to keep the indexes in line with the order
    // list; an index past the end has no text yet and needs nothing.
    auto& texts = order_texts[acct];
    if (index < texts.size())
      texts[index].clear();
  }

  // The text message() writes for the account's orders (keys in nlohmann's sorted order).
  std::string orders_message(const std::string& acct) {
    // The caller holds mu. Only emptied or new texts are dumped again, so with 5,000 orders and
    // one change a single order is serialised and the rest are joined from the cache.
    const auto& list = orders[acct];
    auto& texts = order_texts[acct];
    // Orders appended since the last call get empty texts here, so adding one needs no
    // order_changed(). Replacing the list is not noticed, and day_orders() clears the texts for
    // that reason.
    texts.resize(list.size());
    std::string out = "{";
    if (!acct.empty())
      out += "\"accountId\":" + json(acct).dump() + ",";
    out += "\"body\":[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (texts[i].empty())
        texts[i] = list[i].dump();
      if (i)
        out += ',';
      out += texts[i];
    }
    out += "],\"type\":\"ORDERS\"}";
    return out;
  }

  // The positions, orders and figures of one account; the caller holds `mu`.
  std::vector<std::string> book_parts(const std::string& acct) {
    // Indexing positions would create a null entry for an unknown account, so http() checks that
    // the account exists first. The figures are fixed and do not follow orders.
    return {message("POSITIONS", acct, positions[acct]), orders_message(acct),
            message("ACCOUNT_METRICS", acct,
                    {{"allMetrics",
                      {{"equity", acct == "A1" ? 25000.0 : 12000.0},
                       {"stockBuyingPower", acct == "A1" ? 100000.0 : 48000.0},
                       {"openPl", -12.5},
                       {"dayClosedPl", 0.0}}}})};
  }

  // Everything a new stream starts with: the accounts, routes and the book.
  std::string first_frame() {
    // Takes mu itself, and std::mutex is not recursive, so it must not be called with the lock
    // held.
    std::lock_guard lock(mu);
    std::vector<std::string> parts = {
        kTrackingId,
        message("ACCOUNTS", "",
                {{"currentAccount", account("A1", true)},
                 {"availableAccounts",
                  json::array({account("A1", true), account("A2", true), account("L1", false)})}}),
        message("DORU_DEFAULT_BROKERAGE_ROUTING", "",
                {{"defaultRoutes", {{"A1", {{"STOCK", "R1"}}}, {"A2", {{"STOCK", "R1"}}}}}}),
        message("SHORT_LOCATE_DESTINATIONS", "", {{"destinationCodes", json::array({"LOC"})}})};
    for (const char* acct : {"A1", "A2"}) {
      for (auto& p : book_parts(acct))
        parts.push_back(std::move(p));
    }
    return atmosphere_frame(parts);
  }

  // Queues a frame for the newest stream; the caller holds `mu`.
  bool push_locked(std::optional<std::string> item) {
    // False means there is no live stream to take the item; true means only that it was queued.
    if (streams.empty() || streams.back()->superseded)
      return false;
    streams.back()->items.push_back(std::move(item));
    cv.notify_all();
    return true;
  }

  void live(FakeWsPeer& peer) {
    // Serves one connection until it is superseded, dropped or fails to send.
    auto box = std::make_shared<Outbox>();
    const std::string first = first_frame();
    {
      // The older streams are marked and the new one added under one lock, so no frame can be
      // queued for an old stream in between. Frames queued from here on wait in the box until the
      // first frame has gone out.
      std::lock_guard lock(mu);
      for (auto& s : streams)
        s->superseded = true;
      streams.push_back(box);
    }
    cv.notify_all();
    if (!peer.send_text(first))
      return;
    for (;;) {
      std::optional<std::optional<std::string>> next;  // a frame, a drop, or nothing yet
      bool silent = false;
      {
        std::lock_guard lock(mu);
        if (box->superseded)
          return;
        silent = box->silent;
        if (!silent && !box->items.empty()) {
          next = std::move(box->items.front());
          box->items.pop_front();
        }
      }
      if (silent) {
        // Neither reads nor writes: the client's pings go unanswered.
        std::unique_lock lock(mu);
        // Waiting on cv rather than sleeping lets a newer stream or the shutdown end the silence
        // at once; otherwise the loop looks again every 200 ms.
        cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return box->superseded; });
        continue;
      }
      if (!next) {
        // Reading between writes answers the client's pings, as a server does; briefly, since
        // a frame queued meanwhile waits for the read to end.
        peer.serve_for(std::chrono::milliseconds(2));
        continue;
      }
      const std::optional<std::string>& item = *next;
      // A drop request and a failed send end alike: the box is marked so that push_locked()
      // reports no stream until the client connects again.
      if (!item || !peer.send_text(*item)) {
        std::lock_guard lock(mu);
        box->superseded = true;
        return;
      }
    }
  }

  std::optional<FakeHttpResponse> http(const RecordedRequest& r) {
    // Held for the whole request, because place(), cancel(), book_parts() and push_locked() all
    // rely on the caller's lock.
    std::unique_lock lock(mu);
    // Checked before any route, so a failing server changes no state: an order sent meanwhile is
    // not stored.
    if (fail_status != 0)
      return FakeHttpResponse::text(fail_status, "Internal Server Error");
    // With no "?" find gives npos and the whole target is the path.
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (r.method == "POST" && path == "/api/prospectiveMetrics/orders/single")
      return FakeHttpResponse::text(200, R"({"resultingBP":99000.0,"estimatedBPEffect":-1000.0})");
    if (r.method == "POST" && path == "/api/orders/single")
      return place(r);
    if (r.method == "DELETE" && path == "/api/orders/cancel")
      return cancel(query_value(r.target, "accountId"), query_value(r.target, "orderChainId"));
    if (r.method == "PUT" &&
        (path == "/api/marketdata" || path == "/api/marketdepth" || path == "/api/timeandsale" ||
         path == "/api/instruments/subscribeInstrumentSymbols"))
      return FakeHttpResponse::text(200, "{}");
    if (path == "/api/orders/historyToOrders")
      return FakeHttpResponse::text(200, "[]");
    if (r.method == "POST" && path == "/api/accounts/switch" && confirm_switch) {
      // As the server does: the stream reports the switch, and the switched-to account's book
      // follows.
      const std::string acct = query_value(r.target, "accountId");
      std::vector<std::string> parts = {message("ACCOUNT_SWITCHED", "", {{"accountId", acct}})};
      // An account without a book, such as L1, gets the switch message alone.
      if (positions.count(acct)) {
        for (auto& p : book_parts(acct))
          parts.push_back(std::move(p));
      }
      push_locked(atmosphere_frame(parts));
    }
    // No answer of its own for this request. A switch ends here too, confirmed or not, so the
    // setting affects only the stream.
    return std::nullopt;
  }

  FakeHttpResponse place(const RecordedRequest& r) {
    auto body = json::parse(r.body, nullptr, false);
    // Indexing a missing "legs" inserts a null, which is not an array, so that case is answered
    // with 400 as well.
    if (!body.is_object() || !body["legs"].is_array() || body["legs"].empty())
      return FakeHttpResponse::text(400, R"({"error":"bad order"})");
    const std::string acct = body.value("accountId", "");
    // Uses count() because indexing would create the account.
    if (!orders.count(acct))
      return FakeHttpResponse::text(400, R"({"error":"unknown account"})");
    const double quantity = body.value("quantity", 0.0);
    std::optional<double> limit;
    if (body.contains("limitPrice") && body["limitPrice"].is_number())
      limit = body["limitPrice"].get<double>();
    const std::string symbol = body["legs"][0].value("symbol", "");
    const bool rejected = reject_reason.has_value();
    // The quantity's sign is dropped and the side comes from orderSide alone: -40 is stored as 40.
    json o = order_json(acct, symbol, body.value("orderSide", ""), body.value("orderType", ""),
                        quantity < 0 ? -quantity : quantity, limit,
                        rejected ? "REJECTED" : "WORKING", 1);
    // A rejected order is stored too, so the client first sees it in the list as REJECTED and then
    // gets the message with the reason.
    orders[acct].push_back(o);
    push_locked(atmosphere_frame({orders_message(acct)}));
    if (rejected) {
      json entry = {{"messageCategory", "TRADE_LOG"},
                    {"parametersTO",
                     {{"orderStatus", "REJECTED"},
                      {"rejectReason", *reject_reason},
                      {"symbol", symbol},
                      {"orderKey", o["orderCode"]}}}};
      push_locked(atmosphere_frame({message("MESSAGE", acct, json::array({entry}))}));
      // Cleared after use, so just one order is rejected for each reject_next().
      reject_reason.reset();
    }
    return FakeHttpResponse::text(200, json({{"orderId", o["orderId"]}}).dump());
  }

  // Answers 404 for an unknown account or chain and 409 for an order no longer working. Only a
  // real cancel raises the version and queues the list.
  FakeHttpResponse cancel(const std::string& acct, const std::string& chain) {
    auto it = orders.find(acct);
    if (it != orders.end()) {
      for (auto& o : it->second) {
        if (o["orderChainId"] != chain)
          continue;
        if (o["status"] != "WORKING")
          return FakeHttpResponse::text(409, R"({"error":"order is final"})");
        o["version"] = o["version"].get<std::int64_t>() + 1;
        o["status"] = "CANCELED";
        o["finalStatus"] = true;
        o["transactionTime"] = "2026-12-16T14:31:00.000Z";
        // The orders lie contiguously in a vector, so the distance from its start is the index
        // order_changed() needs.
        order_changed(acct, static_cast<std::size_t>(&o - it->second.data()));
        push_locked(atmosphere_frame({orders_message(acct)}));
        return FakeHttpResponse::text(200, "{}");
      }
    }
    return FakeHttpResponse::text(404, R"({"error":"order not found"})");
  }
};

DxPeer::DxPeer() : state_(std::make_shared<State>()) {
  State* s = state_.get();
  FakeWorldOptions options;
  options.rest = [s](const RecordedRequest& r) { return s->http(r); };
  options.live = [s](FakeWsPeer& peer, std::size_t) { s->live(peer); };
  // Built once the rest of State exists, since its callbacks use that state. They hold a plain
  // pointer, as State owns the world.
  s->world = std::make_unique<FakeDxtradeWorld>(std::move(options));
  s->world->add_stream({WsStep::live()});
}

// live() leaves its loop once superseded is set, so the streams are marked and woken before the
// world is stopped. The lock is released first because live() and http() need it to finish.
DxPeer::~DxPeer() {
  {
    std::lock_guard lock(state_->mu);
    for (auto& b : state_->streams)
      b->superseded = true;
  }
  state_->cv.notify_all();
  state_->world.reset();
}

std::uint16_t DxPeer::port() const {
  return state_->world->server().port();
}

bool DxPeer::send(const std::string& message) {
  std::lock_guard lock(state_->mu);
  return state_->push_locked(atmosphere_frame({message}));
}

// Lasts for the rest of this connection: frames queued later are accepted but not sent, and only a
// newer stream or the shutdown ends it.
bool DxPeer::silence() {
  std::lock_guard lock(state_->mu);
  auto& s = *state_;
  if (s.streams.empty() || s.streams.back()->superseded)
    return false;
  s.streams.back()->silent = true;
  return true;
}

// The request joins the queue, so frames already waiting go out before the connection ends.
bool DxPeer::drop() {
  std::lock_guard lock(state_->mu);
  return state_->push_locked(std::nullopt);
}

void DxPeer::fail_with(unsigned status) {
  std::lock_guard lock(state_->mu);
  state_->fail_status = status;
}

void DxPeer::confirm_switches(bool on) {
  std::lock_guard lock(state_->mu);
  state_->confirm_switch = on;
}

// Stays pending until an order passes the checks in place(), and a second call before that
// replaces the reason.
void DxPeer::reject_next(std::string reason) {
  std::lock_guard lock(state_->mu);
  state_->reject_reason = std::move(reason);
}

// Adds one order and queues a full A1 list for each of its versions. With a count of 12 the last
// frame has version 12, 1 filled and 9 remaining; with 0 the order is stored but nothing is sent.
std::string DxPeer::burst(std::size_t count) {
  std::lock_guard lock(state_->mu);
  auto& s = *state_;
  json o = s.order_json("A1", "AAPL", "BUY", "LIMIT", 10, 9.99, "WORKING", 1);
  s.orders["A1"].push_back(o);
  // The reference stays valid because nothing is appended to the list during the loop.
  json& stored = s.orders["A1"].back();
  for (std::size_t i = 0; i < count; ++i) {
    stored["version"] = static_cast<std::int64_t>(i + 1);
    stored["filledQuantity"] = static_cast<double>(i % 10);
    stored["remainingQuantity"] = 10.0 - static_cast<double>(i % 10);
    s.order_changed("A1", s.orders["A1"].size() - 1);
    s.push_locked(atmosphere_frame({s.orders_message("A1")}));
  }
  return o["orderId"].get<std::string>();
}

bool DxPeer::day_orders(std::size_t count) {
  std::lock_guard lock(state_->mu);
  auto& s = *state_;
  std::vector<json> day;
  day.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Working is tested first: order 0 is WORKING, 1 COMPLETED and 17 CANCELED, while 187, a
    // multiple of both 11 and 17, is WORKING.
    const bool working = i % 11 == 0;
    const std::string status = working ? "WORKING" : i % 17 == 0 ? "CANCELED" : "COMPLETED";
    json o = s.order_json("A1", i % 3 ? "AAPL" : "MSFT", i % 2 ? "SELL" : "BUY", "LIMIT", 100,
                          10.0 + static_cast<double>(i % 50) / 100, status, 1);
    o["filledQuantity"] = status == "COMPLETED" ? 100 : 0;
    o["remainingQuantity"] = status == "COMPLETED" ? 0 : 100;
    // One order a second through the day, oldest first.
    const std::size_t sec = 9 * 3600 + 30 * 60 + i;
    char at[32];
    // Order 0 is stamped 09:30:00 and order 1800 10:00:00. The remainder by 24 keeps the hour
    // valid past midnight, which order 52200 reaches, though the date stays the same.
    std::snprintf(at, sizeof at, "2026-12-16T%02zu:%02zu:%02zu.000Z", sec / 3600 % 24,
                  sec / 60 % 60, sec % 60);
    o["issueTime"] = at;
    o["transactionTime"] = at;
    day.push_back(std::move(o));
  }
  s.orders["A1"] = std::move(day);
  // The cached texts belong to the replaced orders; kept, they would be sent in place of the new
  // ones at the same indexes.
  s.order_texts["A1"].clear();
  return s.push_locked(atmosphere_frame({s.orders_message("A1")}));
}

// Changes one order of A1's list and sends the whole list. An order at version 1 goes to version 2
// with 2 filled, so successive touches differ. False means a bad index or no live stream.
bool DxPeer::touch_order(std::size_t index) {
  std::lock_guard lock(state_->mu);
  auto& s = *state_;
  auto& list = s.orders["A1"];
  if (index >= list.size())
    return false;
  json& o = list[index];
  const std::int64_t version = o["version"].get<std::int64_t>() + 1;
  o["version"] = version;
  o["filledQuantity"] = static_cast<double>(version % 100);
  s.order_changed("A1", index);
  return s.push_locked(atmosphere_frame({s.orders_message("A1")}));
}

// The mark price is simply the bid.
bool DxPeer::quote(const std::string& symbol, double bid, double ask) {
  std::lock_guard lock(state_->mu);
  json q = json::array({{{"symbol", symbol}, {"bid", bid}, {"ask", ask}, {"markPrice", bid}}});
  return state_->push_locked(atmosphere_frame({State::message("QUOTE", "", std::move(q))}));
}

std::string DxPeer::requests_json() const {
  json out = json::array();
  for (const auto& r : state_->world->requests())
    out.push_back({{"method", r.method}, {"target", r.target}, {"body", r.body}});
  return out.dump();
}

std::size_t DxPeer::stream_connections() const {
  return state_->world->stream_connections();
}

}  // namespace morvalen::testing
