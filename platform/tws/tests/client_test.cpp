// The client against the fake TWS over real sockets on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <thread>

#include "platform/tws/client.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace morvalen::tws {
namespace {

using testing::FakeTws;
using testing::FakeTwsOptions;
using namespace std::chrono_literals;

// The largest finite double as text, which stands for "not set" on the wire. The place-order list
// expects it for unset amounts, and the profit and loss test sends it to check that the client
// reads it as absent.
const std::string kUnsetDouble = "1.7976931348623157E308";

// The 60 s limits are ceilings for a run that has gone wrong, not waits: a passing test gets its
// answer and moves on. A test that has to sit through a timeout must lower the limit itself, as
// SilentServerTimesOut does.
ConnectOptions quick() {
  ConnectOptions o;
  o.handshake_timeout = 60s;
  o.reply_timeout = 60s;
  return o;
}

// For tests where the handshake is only setup. A failed connect leaves no Client to return, and
// gtest's ASSERT macros cannot be used in a function that returns a value, so the error text is
// recorded and the process aborts.
Client connect_ok(FakeTws& fake, int client_id = 2001) {
  auto c = Client::connect(fake.address(), client_id, quick());
  if (!c) {
    ADD_FAILURE() << c.error().text;
    std::abort();
  }
  return std::move(*c);
}

// Takes the next item off the subscription and checks that it holds a T. A missing or wrong item
// is recorded as a failure and a default T comes back, so the test runs on and later checks on
// that value may fail too. The item is used up either way, so calls must follow the order in which
// the answers arrive.
template <class T>
T next_as(Subscription& s) {
  auto r = s.next_for(60s);
  EXPECT_EQ(r.state, ReadState::Item);
  if (!r.item) {
    return T{};
  }
  // p points into the local r, so the value has to be copied out before returning.
  const T* p = std::get_if<T>(&*r.item);
  EXPECT_NE(p, nullptr) << "message variant index " << r.item->index();
  return p ? *p : T{};
}

// Error texts must not reveal where the client was connecting to. The port is searched for as
// plain digits, so a match anywhere in the text counts, even inside a longer number.
void expect_clean_text(const std::string& text, const FakeTws& fake) {
  EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
  EXPECT_EQ(text.find(std::to_string(fake.port())), std::string::npos) << text;
}

// ---- handshake ----

TEST(TwsHandshake, ConnectsAndStartsTheApiWithTheClientId) {
  FakeTwsOptions opt;
  opt.accounts = {"DU1", "DU2"};
  // Differs from a plain 0 or 1 so that the order ids checked below can only have come from the
  // server's handshake answer.
  opt.next_valid_id = 41;
  FakeTws fake(opt);
  Client c = connect_ok(fake, 2001);
  EXPECT_EQ(c.server_version(), 176);
  EXPECT_EQ(c.connection_time(), "20261215 22:00:00 UTC");
  EXPECT_EQ(c.client_id(), 2001);
  EXPECT_TRUE(c.is_connected());
  EXPECT_EQ(fake.greetings(), (std::vector<std::string>{"v166..176"}));
  // The start message must carry the id given to connect() as its third field; the last field goes
  // out empty.
  EXPECT_EQ(fake.wait_for_request(71), (Fields{"71", "2", "2001", ""}));
  // Order ids start at the server's next valid id and go up by one per call: 41, then 42.
  EXPECT_EQ(c.next_order_id(), 41);
  EXPECT_EQ(c.next_order_id(), 42);
  // The two calls may be evaluated in either order, so only their being different can be checked,
  // not which is larger.
  EXPECT_NE(c.next_request_id(), c.next_request_id());
}

TEST(TwsHandshake, ServerPicksAVersionInsideTheRange) {
  FakeTwsOptions opt;
  // 170 lies inside the offered v166..176, so the client must adopt the server's choice rather
  // than its own upper end.
  opt.server_version = 170;
  FakeTws fake(opt);
  EXPECT_EQ(connect_ok(fake).server_version(), 170);
}

TEST(TwsHandshake, RefusesAServerBelowTheRange) {
  FakeTwsOptions opt;
  // Below the lower end of 166. The connect must fail with the Version kind and name both numbers,
  // so that a user can tell what to upgrade.
  opt.server_version = 151;
  FakeTws fake(opt);
  auto c = Client::connect(fake.address(), 1, quick());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, Error::Kind::Version);
  EXPECT_EQ(c.error().text,
            "TWS server version 151 is too old: this client needs version 166 or later");
}

TEST(TwsHandshake, ClientIdInUseCarries326) {
  FakeTws fake;
  // The refusal is tied to this one id. The last line of the test connects to the same fake as
  // 1101 to show that the server itself still takes clients.
  fake.refuse_client_id(1100);
  auto c = Client::connect(fake.address(), 1100, quick());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, Error::Kind::Tws);
  // The TWS code is kept as a number beside the text, so callers can branch on 326 without parsing
  // the message.
  EXPECT_EQ(c.error().code, 326);
  EXPECT_NE(c.error().text.find("326"), std::string::npos);
  EXPECT_NE(c.error().text.find("already in use"), std::string::npos);
  expect_clean_text(c.error().text, fake);
  EXPECT_TRUE(Client::connect(fake.address(), 1101, quick()));
}

TEST(TwsHandshake, CloseDuringHandshakeReadsEarlyEof) {
  // The close comes at two different points of the handshake, and both must read the same to the
  // caller. Each pass builds a new fake, so one fault cannot carry over into the next.
  for (auto fault :
       {FakeTws::HandshakeFault::CloseAfterGreeting, FakeTws::HandshakeFault::CloseAfterStartApi}) {
    FakeTws fake;
    fake.set_handshake_fault(fault);
    auto c = Client::connect(fake.address(), 7, quick());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, Error::Kind::Handshake);
    EXPECT_NE(c.error().text.find("early eof"), std::string::npos) << c.error().text;
    EXPECT_NE(c.error().text.find("fill whole buffer"), std::string::npos);
    expect_clean_text(c.error().text, fake);
  }
}

TEST(TwsHandshake, SilentServerTimesOut) {
  FakeTws fake;
  fake.set_handshake_fault(FakeTws::HandshakeFault::SilentAfterStartApi);
  ConnectOptions o = quick();
  // Nothing will come after the start message, so this test waits out the whole limit; with the 60
  // s of quick() it would take a minute.
  o.handshake_timeout = 300ms;
  auto c = Client::connect(fake.address(), 7, o);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, Error::Kind::Timeout);
  EXPECT_EQ(c.error().text, "TWS handshake timed out");
}

TEST(TwsHandshake, RefusedAndUnresolvableAddresses) {
  // A port that was just free: bind, note, close.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the struct leaves the port at 0, which asks the kernel to pick a free one.
  // getsockname() then reads back the number it chose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  ::close(fd);
  // The socket was bound but never listened and is closed by now, so the connect is refused at
  // once instead of timing out.
  auto c = Client::connect("127.0.0.1:" + std::to_string(port), 1, quick());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, Error::Kind::Connect);
  EXPECT_NE(c.error().text.find("Connection refused"), std::string::npos) << c.error().text;
  EXPECT_EQ(c.error().text.find(std::to_string(port)), std::string::npos);

  // Three ways an address can be unusable: no colon and port, a name under the reserved .invalid
  // domain that does not resolve, and an empty host. They share the Connect kind with a refused
  // connection.
  for (const char* bad : {"no-port", "host.invalid:4002", ":4002"}) {
    auto r = Client::connect(bad, 1, quick());
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, Error::Kind::Connect) << bad;
  }
}

// ---- requests as TWS receives them ----

Order limit_buy() {
  // Sets just the six fields that expected_place_order() takes as arguments. The rest keep the
  // defaults of Order, so the long list there also pins how untouched fields are sent.
  Order o;
  o.action = "BUY";
  o.total_quantity = 100;
  o.order_type = "LMT";
  o.limit_price = 12.5;
  o.tif = "GTC";
  o.account = "DU1";
  return o;
}

// The place-order message for a stock at server version 176, written out by hand.
Fields expected_place_order(const std::string& id, const std::string& action,
                            const std::string& qty, const std::string& type, const std::string& lmt,
                            const std::string& tif, const std::string& account) {
  // Positions matter here, because PlaceAndCancelFollowTheServerVersion edits this list by index.
  // The message id and order id are 0 and 1, the 14 contract fields 2 to 15, the main fields 16 to
  // 20, and tif to hidden 21 to 34. A field added or removed before index 35 shifts the ones after
  // it and calls for new indexes there. Unset values take several forms: empty, kUnsetDouble, or
  // 2147483647, the largest 32-bit int.
  return {"3", id,
          // contract
          "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "", "",
          // main fields
          action, qty, type, lmt, "",
          // tif, oca, account, open/close, origin, ref, transmit, parent, block, sweep,
          // display size, trigger, outside rth, hidden
          tif, "", account, "", "0", "", "1", "0", "0", "0", "0", "0", "0", "0",
          // shares allocation, discretionary amount, good after, good till
          "", "0", "", "",
          // FA group, method, percentage, profile; model code
          "", "", "", "", "",
          // short sale slot, location, exempt code
          "0", "", "-1",
          // OCA type, rule 80A, settling firm, all or none, min qty, percent offset
          "0", "", "", "0", "", "",
          // e-trade, firm quote, NBBO cap, auction strategy
          "0", "0", "", "0",
          // starting price, stock ref, delta, range lower, upper, override constraints
          "", "", "", "", "", "0",
          // volatility, type, DN order type, DN aux, continuous update, ref price type
          "", "", "", "", "0", "",
          // trail stop, trailing percent
          "", "",
          // scale init, subs, increment, table, active start, active stop
          "", "", "", "", "", "",
          // hedge type, opt out, clearing account, intent, not held, DN contract
          "", "0", "", "", "0", "0",
          // algo strategy, algo id, what-if, misc options, solicited, randomize size, price
          "", "", "0", "", "0", "0", "0",
          // conditions
          "0",
          // adjusted order type, trigger, lmt offset, stop, stop limit, trailing amt, unit
          "", kUnsetDouble, kUnsetDouble, kUnsetDouble, kUnsetDouble, kUnsetDouble, "0",
          // ext operator, soft dollar tier name, value, cash qty
          "", "", "", kUnsetDouble,
          // MiFID II
          "", "", "", "",
          // don't use auto price for hedge, OMS container, discretionary up to limit
          "0", "0", "0",
          // price mgmt algo, duration, post to ATS, auto cancel parent, advanced error override
          "", "2147483647", "2147483647", "0", "",
          // manual order time
          ""};
}

TEST(TwsRequests, FieldsAsTwsReceivesThem) {
  FakeTws fake;
  Client c = connect_ok(fake);
  const Contract aapl = stock_contract("AAPL");
  // The 12 contract fields that the depth, tick, market-data and contract-details requests share.
  // The place-order message has two more, so it cannot be built from this.
  const Fields stock = {"0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", ""};
  // Takes the first list by value and returns the longer copy, so stock stays unchanged for the
  // next request.
  auto cat = [](Fields a, const Fields& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  ASSERT_TRUE(c.place_order(5, aapl, limit_buy()));
  EXPECT_EQ(fake.wait_for_request(3),
            expected_place_order("5", "BUY", "100", "LMT", "12.5", "GTC", "DU1"));
  // No limit price is set, and the expected list has an empty field for it, not "0". The quantity
  // of 2.5 checks that fractions are sent, while 100 above goes out without a decimal point.
  Order mkt;
  mkt.action = "SELL";
  mkt.total_quantity = 2.5;
  mkt.order_type = "MKT";
  mkt.tif = "DAY";
  mkt.account = "DU2";
  ASSERT_TRUE(c.place_order(6, aapl, mkt));
  // The second argument counts from zero among requests with the same message id, so 1 means the
  // second place-order message.
  EXPECT_EQ(fake.wait_for_request(3, 1),
            expected_place_order("6", "SELL", "2.5", "MKT", "", "DAY", "DU2"));

  {
    auto sub = c.cancel_order(5);
    ASSERT_TRUE(sub);
    EXPECT_EQ(fake.wait_for_request(4), (Fields{"4", "1", "5", ""}));
  }
  {
    auto sub = c.all_open_orders();
    ASSERT_TRUE(sub);
    EXPECT_EQ(fake.wait_for_request(16), (Fields{"16", "1"}));
  }

  // One row per subscription that has a cancel message. open starts it, while request and cancel
  // build the fields expected for the request id it was given. The two numbers are the message ids
  // under which the fake files both messages; they differ between rows, so waiting for the first
  // of each kind finds the right one.
  struct Case {
    const char* name;
    std::function<Result<Subscription, Error>()> open;
    std::function<Fields(const std::string& id)> request;
    std::function<Fields(const std::string& id)> cancel;
    int request_msg;
    int cancel_msg;
  };
  const Case cases[] = {
      {"account summary", [&] { return c.account_summary("All", "NetLiquidation,$LEDGER:ALL"); },
       [](auto id) {
         return Fields{"62", "1", id, "All", "NetLiquidation,$LEDGER:ALL"};
       },
       [](auto id) {
         return Fields{"63", "1", id};
       },
       62, 63},
      {"positions", [&] { return c.positions(); },
       [](auto) {
         return Fields{"61", "1"};
       },
       [](auto) {
         return Fields{"64", "1"};
       },
       61, 64},
      {"pnl", [&] { return c.pnl("DU1", ""); },
       [](auto id) {
         return Fields{"92", id, "DU1", ""};
       },
       [](auto id) {
         return Fields{"93", id};
       },
       92, 93},
      {"depth", [&] { return c.market_depth(aapl, 10, true); },
       [&](auto id) {
         return cat(cat({"10", "5", id}, stock), {"10", "1", ""});
       },
       [](auto id) {
         return Fields{"11", "1", id, "1"};
       },
       10, 11},
      {"tick by tick", [&] { return c.tick_by_tick(aapl, "AllLast", 0, false); },
       [&](auto id) {
         return cat(cat({"97", id}, stock), {"AllLast", "0", "0"});
       },
       [](auto id) {
         return Fields{"98", id};
       },
       97, 98},
      {"market data", [&] { return c.market_data(aapl, "233", false, false); },
       [&](auto id) {
         return cat(cat({"1", "11", id}, stock), {"0", "233", "0", "0", ""});
       },
       [](auto id) {
         return Fields{"2", "2", id};
       },
       1, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Lives outside the inner block because the cancel is compared after the subscription, which
    // knows the id, is gone.
    std::string id;
    {
      auto sub = k.open();
      ASSERT_TRUE(sub);
      auto got = fake.wait_for_request(k.request_msg);
      ASSERT_TRUE(got);
      // A negative id means the request carries none on the wire. That is the case for positions,
      // whose two lambdas ignore the argument.
      id = sub->request_id() >= 0 ? std::to_string(sub->request_id()) : "";
      EXPECT_EQ(*got, k.request(id));
    }  // released here: the cancel goes out
    // Has to stay outside the block: the cancel is sent by the subscription's destructor, so
    // inside it this would wait for a message not yet sent.
    EXPECT_EQ(fake.wait_for_request(k.cancel_msg), k.cancel(id));
  }

  // Single-answer requests: the fake answers nothing, so they time out; the fields still count.
  fake.on(81, [](const Fields& req) { return std::vector<Fields>{{"79", req[1], "0"}}; });
  // The scripted answer repeats the request id with a count of 0, so the call succeeds with an
  // empty list.
  auto symbols = c.matching_symbols("AP");
  ASSERT_TRUE(symbols);
  const auto ms = fake.wait_for_request(81);
  ASSERT_TRUE(ms);
  EXPECT_EQ((*ms)[0], "81");
  // The call does not expose its request id, so the id is taken from the message itself. Its place
  // is checked that way, not its value.
  EXPECT_EQ(*ms, (Fields{"81", (*ms)[1], "AP"}));
  // Answers with nothing but the end marker, which the client must report as success with no rows
  // rather than as an error.
  fake.on(9, [](const Fields& req) { return std::vector<Fields>{{"52", "1", req[2]}}; });
  auto details = c.contract_details(aapl);
  ASSERT_TRUE(details);
  EXPECT_TRUE(details->empty());
  const auto cd = fake.wait_for_request(9);
  ASSERT_TRUE(cd);
  EXPECT_EQ(*cd, cat(cat({"9", "8", (*cd)[2]}, stock), {"0", "", "", ""}));
}

// Version gates inside the range: the manual order (cancel) time from 169, the PEG BEST /
// PEG MID / IBKRATS fields from 170; a combo carries its three counts after the hidden flag.
TEST(TwsRequests, PlaceAndCancelFollowTheServerVersion) {
  // One order and its cancel at a given server version. Together the rows show which fields depend
  // on the version and which on the kind of order.
  struct Case {
    int version;
    const char* exchange;
    const char* sec_type;
    const char* order_type;
    Fields tail;        // fields after the advanced error override
    bool combo_counts;  // "0", "0", "0" after the hidden flag
    Fields cancel;
  };
  // Rows come in pairs around the gates: 168 and 169 for the manual order time, 169 and 170 for
  // the PEG MID fields. The extras add up: at 176, PEG MID on IBKRATS has one field for the time,
  // one for the exchange and two for the order type, four in all.
  const Case cases[] = {
      {166, "SMART", "STK", "LMT", {}, false, {"4", "1", "5"}},
      {168, "SMART", "STK", "LMT", {}, false, {"4", "1", "5"}},
      {169, "SMART", "STK", "LMT", {""}, false, {"4", "1", "5", ""}},
      {169, "SMART", "STK", "PEG MID", {""}, false, {"4", "1", "5", ""}},
      {170, "SMART", "STK", "LMT", {""}, false, {"4", "1", "5", ""}},
      {170, "SMART", "STK", "PEG MID", {"", "", ""}, false, {"4", "1", "5", ""}},
      {176, "SMART", "STK", "PEG BEST", {"", "", ""}, false, {"4", "1", "5", ""}},
      {176, "IBKRATS", "STK", "LMT", {"", ""}, false, {"4", "1", "5", ""}},
      {176, "IBKRATS", "STK", "PEG MID", {"", "", "", ""}, false, {"4", "1", "5", ""}},
      {176, "SMART", "BAG", "LMT", {""}, true, {"4", "1", "5", ""}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.version) + " " + k.exchange + " " + k.sec_type + " " +
                 k.order_type);
    FakeTwsOptions opt;
    opt.server_version = k.version;
    // The version is settled in the handshake, so each row needs its own fake and its own
    // connection.
    FakeTws fake(opt);
    Client c = connect_ok(fake);
    ASSERT_EQ(c.server_version(), k.version);
    Contract contract = stock_contract("AAPL");
    contract.exchange = k.exchange;
    contract.sec_type = k.sec_type;
    Order o = limit_buy();
    o.order_type = k.order_type;
    ASSERT_TRUE(c.place_order(5, contract, o));

    Fields want = expected_place_order("5", "BUY", "100", k.order_type, "12.5", "GTC", "DU1");
    // What is left ends at the advanced error override, the point where every row's tail begins.
    want.pop_back();  // the manual order time of the 176 list
    want.insert(want.end(), k.tail.begin(), k.tail.end());
    // The contract starts at index 2, after the message id and the order id, which puts the
    // security type at 4 and the exchange at 9.
    want[4] = k.sec_type;
    want[9] = k.exchange;
    if (k.combo_counts) {
      // The hidden flag is at index 34: 2 leading fields, 14 of the contract, 5 main ones and 14
      // from tif to hidden make 35. Inserting at 35 puts the counts right behind it. The counts
      // are 0 because this combo has no legs.
      want.insert(want.begin() + 35, {"0", "0", "0"});
    }
    EXPECT_EQ(fake.wait_for_request(3), want);

    auto sub = c.cancel_order(5);
    ASSERT_TRUE(sub);
    EXPECT_EQ(fake.wait_for_request(4), k.cancel);
  }
}

// The bond issuer id closes the contract-details request only from version 176.
TEST(TwsRequests, ContractDetailsRequestFollowsTheServerVersion) {
  // The lowest supported version, the last one without the extra field and the first one with it.
  for (int version : {166, 175, 176}) {
    SCOPED_TRACE(version);
    FakeTwsOptions opt;
    opt.server_version = version;
    FakeTws fake(opt);
    // Must be in place before contract_details() is called, since that call returns only once it
    // has an answer.
    fake.on(9, [](const Fields& req) { return std::vector<Fields>{{"52", "1", req[2]}}; });
    Client c = connect_ok(fake);
    ASSERT_TRUE(c.contract_details(stock_contract("AAPL")));
    const auto got = fake.wait_for_request(9);
    ASSERT_TRUE(got);
    // The request id is copied from the message received, as the call does not hand it out.
    Fields want{"9", "8",     (*got)[2], "0",   "AAPL", "STK", "",  "0", "",
                "",  "SMART", "",        "USD", "",     "",    "0", "",  ""};
    if (version >= 176) {
      want.push_back("");
    }
    EXPECT_EQ(*got, want);
  }
}

// A combo's market-data request carries its leg count before the delta-neutral flag.
TEST(TwsRequests, ComboMarketDataKeepsItsFieldPositions) {
  FakeTws fake;
  Client c = connect_ok(fake);
  Contract combo = stock_contract("AAPL");
  // Only the type changes and no legs are added, so the leg count is 0. Compared with the stock
  // request, one more "0" stands between the contract and the "233"; leaving it out would shift
  // the later fields by one.
  combo.sec_type = "BAG";
  auto sub = c.market_data(combo, "233", false, false);
  ASSERT_TRUE(sub);
  const std::string id = std::to_string(sub->request_id());
  EXPECT_EQ(fake.wait_for_request(1),
            (Fields{"1", "11",  id, "0", "AAPL", "BAG", "",    "0", "",  "", "SMART",
                    "",  "USD", "", "",  "0",    "0",   "233", "0", "0", ""}));
}

// ---- answers ----

TEST(TwsAnswers, ManagedAccountsInTwsOrder) {
  FakeTwsOptions opt;
  // Deliberately unsorted, so a client that sorted the accounts would fail.
  opt.accounts = {"DU3", "DU1", "U9"};
  FakeTws fake(opt);
  Client c = connect_ok(fake);
  auto accounts = c.managed_accounts();
  ASSERT_TRUE(accounts);
  EXPECT_EQ(*accounts, (std::vector<std::string>{"DU3", "DU1", "U9"}));
  // The list comes from a request the call sends, which the fake answers without a handler being
  // set.
  EXPECT_EQ(fake.wait_for_request(17), (Fields{"17", "1"}));
}

TEST(TwsAnswers, AccountSummaryRowsThenEnd) {
  FakeTws fake;
  // Message ids are counted separately for each direction. Here 63 is a summary row from TWS and
  // 64 the end marker, while the client's own 63 and 64 cancel a summary and positions.
  fake.on(62, [](const Fields& req) {
    return std::vector<Fields>{{"63", "1", req[2], "DU1", "NetLiquidation", "1000.5", "USD"},
                               {"63", "1", req[2], "DU1", "AccountType", "INDIVIDUAL", ""},
                               {"64", "1", req[2]}};
  });
  Client c = connect_ok(fake);
  auto sub = c.account_summary("All", "NetLiquidation");
  ASSERT_TRUE(sub);
  auto row = next_as<AccountSummaryRow>(*sub);
  EXPECT_EQ(row.request_id, sub->request_id());
  EXPECT_EQ(row.tag, "NetLiquidation");
  EXPECT_EQ(row.value, "1000.5");
  EXPECT_EQ(next_as<AccountSummaryRow>(*sub).value, "INDIVIDUAL");
  // Called only for its check that the end marker follows the rows.
  next_as<AccountSummaryEnd>(*sub);
}

TEST(TwsAnswers, PositionsAndExclusiveSlot) {
  FakeTws fake;
  // The rows carry no request id, so answers to two positions requests could not be told apart.
  // That is why only one may be open at a time.
  fake.on(61, [](const Fields&) {
    return std::vector<Fields>{{"61", "3", "DU12", "42", "XYZ", "STK", "", "0", "", "", "SMART",
                                "USD", "XYZ", "NMS", "-100", "2.5"},
                               {"62", "1"}};
  });
  Client c = connect_ok(fake);
  auto sub = c.positions();
  ASSERT_TRUE(sub);
  auto row = next_as<PositionRow>(*sub);
  EXPECT_EQ(row.account, "DU12");
  EXPECT_EQ(row.contract.con_id, 42);
  // A short position keeps its minus sign.
  EXPECT_EQ(row.position, -100.0);
  next_as<PositionEnd>(*sub);
  // Without this the next positions() call would block, since the first subscription still holds
  // the slot even though its end marker has been read.
  sub->release();
  auto again = c.positions();  // the slot is free again
  ASSERT_TRUE(again);
  next_as<PositionRow>(*again);
}

TEST(TwsAnswers, ASecondPositionsRequestWaitsForTheFirst) {
  FakeTws fake;
  fake.on(61, [](const Fields&) { return std::vector<Fields>{{"62", "1"}}; });
  Client c = connect_ok(fake);
  auto first = c.positions();
  ASSERT_TRUE(first);
  // Written by the thread and read here while it runs, hence atomic.
  std::atomic<bool> second_open{false};
  // positions() blocks while the first subscription is open, so the second call needs its own
  // thread. Until the join below only EXPECT checks are used: an ASSERT would leave the test early
  // and destroy a running std::thread, which ends the process.
  std::thread t([&] {
    auto second = c.positions();
    second_open = second.has_value();
  });
  // Gives the second call time to go wrong. The two checks below show that it has neither returned
  // nor sent its request to TWS.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(second_open);
  EXPECT_EQ(fake.requests_with_id(61).size(), 1u);
  first->release();
  t.join();
  EXPECT_TRUE(second_open);
  EXPECT_TRUE(fake.wait_for_request(61, 1));
}

TEST(TwsAnswers, AllOpenOrdersEndAtTheEndMarker) {
  FakeTws fake;
  fake.on(16, [](const Fields&) {
    return std::vector<Fields>{
        {"3", "7", "Filled", "100", "0", "0", "5", "0", "12.5", "2001", "", ""}, {"53", "1"}};
  });
  Client c = connect_ok(fake);
  auto sub = c.all_open_orders();
  ASSERT_TRUE(sub);
  auto st = next_as<OrderStatus>(*sub);
  EXPECT_EQ(st.order_id, 7);
  EXPECT_EQ(st.status, "Filled");
  // The 12.5 in the message stands in a later field, so this catches a decoder that picks the
  // wrong price.
  EXPECT_EQ(st.avg_fill_price, 0.0);
  next_as<OpenOrderEnd>(*sub);
  EXPECT_EQ(sub->next_for(60s).state, ReadState::Ended);
}

TEST(TwsAnswers, PnlWithUnsetFiguresReadsAbsent) {
  FakeTws fake;
  fake.on(92, [](const Fields& req) {
    return std::vector<Fields>{{"94", req[1], "-3.5", kUnsetDouble, kUnsetDouble},
                               {"94", req[1], "4", "1.25", "2"}};
  });
  Client c = connect_ok(fake);
  auto sub = c.pnl("DU1", "");
  ASSERT_TRUE(sub);
  auto first = next_as<Pnl>(*sub);
  EXPECT_EQ(first.daily_pnl, -3.5);
  // An unset figure must become an empty optional, not a number near 1.8e308 that a caller might
  // add up or display.
  EXPECT_FALSE(first.unrealized_pnl);
  EXPECT_FALSE(first.realized_pnl);
  auto second = next_as<Pnl>(*sub);
  EXPECT_EQ(second.unrealized_pnl, 1.25);
  EXPECT_EQ(second.realized_pnl, 2.0);
}

TEST(TwsAnswers, ContractDetailsAndSymbolSearch) {
  FakeTws fake;
  fake.on(9, [](const Fields& req) {
    // Builds two rows that differ only in the name, so the checks can tell whether the order of
    // arrival was kept.
    auto row = [&](const std::string& name) {
      return Fields{"10", req[2], "AAPL", "STK", "", "0", "", "SMART", "USD", "AAPL", "NMS", "NMS",
                    "265598", "0.01", "", "LMT", "SMART", "1", "0", name, "NASDAQ", "",
                    "Technology", "Computers", "", "US/Eastern", "a;b", "",
                    // EV rule, multiplier, no security ids, agg group, underlying symbol and
                    // type, market rules, real expiration, stock type, size rules
                    "", "", "0", "1", "", "", "26", "", "COMMON", "0.0001", "0.0001", "100"};
    };
    return std::vector<Fields>{row("APPLE INC"), row("SECOND"), {"52", "1", req[2]}};
  });
  fake.on(81, [](const Fields& req) {
    return std::vector<Fields>{
        {"79", req[1], "1", "265598", "AAPL", "STK", "NASDAQ", "USD", "0", "APPLE INC", ""}};
  });
  Client c = connect_ok(fake);
  auto d = c.contract_details(stock_contract("AAPL"));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 2u);
  EXPECT_EQ((*d)[0].long_name, "APPLE INC");
  EXPECT_EQ((*d)[0].industry, "Technology");
  EXPECT_EQ((*d)[0].min_tick, 0.01);
  EXPECT_EQ((*d)[1].long_name, "SECOND");
  EXPECT_EQ((*d)[1].stock_type, "COMMON");
  auto s = c.matching_symbols("AAP");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 1u);
  EXPECT_EQ((*s)[0].contract.description, "APPLE INC");
}

TEST(TwsAnswers, RequestErrorsFailTheRequest) {
  FakeTws fake;
  // The request id is the third field of a contract-details request but the second of a symbol
  // search, which has no version field. An error sent back under the wrong id would not reach its
  // request.
  fake.on(9, [](const Fields& req) {
    return std::vector<Fields>{testing::tws_error_message(
        std::stoi(req[2]), 200, "No security definition has been found for the request")};
  });
  fake.on(81, [](const Fields& req) {
    return std::vector<Fields>{
        testing::tws_error_message(std::stoi(req[1]), 420, "Invalid real-time query")};
  });
  Client c = connect_ok(fake);
  auto d = c.contract_details(stock_contract("NOPE"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().code, 200);
  // The text puts the code in front of the TWS message, while code holds the same number on its
  // own.
  EXPECT_EQ(d.error().text, "TWS error 200: No security definition has been found for the request");
  auto s = c.matching_symbols("x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "TWS error 420: Invalid real-time query");
  // The async-style subscription form delivers the error and then ends.
  auto sub = c.request_contract_details(stock_contract("NOPE"));
  ASSERT_TRUE(sub);
  EXPECT_EQ(next_as<TwsError>(*sub).code, 200);
  EXPECT_EQ(sub->next_for(60s).state, ReadState::Ended);
}

TEST(TwsAnswers, ErrorsAndNoticesGoToTheirRequestOnly) {
  FakeTws fake;
  Client c = connect_ok(fake);
  auto a = c.market_depth(stock_contract("AAA"), 5, true);
  auto b = c.market_depth(stock_contract("BBB"), 5, true);
  ASSERT_TRUE(a && b);
  // Both depth requests have reached the fake before anything is pushed, so the messages below
  // have an open subscription to go to.
  ASSERT_TRUE(fake.wait_for_request(10, 1));
  const auto ida = std::to_string(a->request_id());
  const auto idb = std::to_string(b->request_id());
  // The messages for a and b are interleaved on purpose, so only the request id can sort them out.
  fake.push(testing::tws_error_message(b->request_id(), 10092, "Deep market data not supported"));
  fake.push({"4", "2", idb, "2152", "Exchanges - Depth: ARCA", ""});
  // Message 13 names a market maker and message 12 does not; both arrive as a DepthRow.
  fake.push({"13", "1", ida, "0", "NSDQ", "0", "1", "12.5", "100", "1"});
  fake.push({"12", "1", idb, "1", "2", "0", "12.6", "5"});
  auto err_b = next_as<TwsError>(*b);
  EXPECT_EQ(err_b.code, 10092);
  EXPECT_EQ(err_b.request_id, b->request_id());
  EXPECT_EQ(next_as<Notice>(*b).code, 2152);
  auto row_b = next_as<DepthRow>(*b);  // the subscription goes on after an error
  EXPECT_EQ(row_b.operation, 2);
  auto row_a = next_as<DepthRow>(*a);
  EXPECT_EQ(row_a.market_maker, "NSDQ");
  EXPECT_EQ(row_a.side, 1);
  // b's row was pushed last and has already been read, so the earlier messages have been handed
  // out too. An empty queue here shows that nothing meant for b leaked to a.
  EXPECT_EQ(a->try_next().state, ReadState::Empty);
}

TEST(TwsAnswers, TicksOfMarketDataAndTickByTick) {
  FakeTws fake;
  Client c = connect_ok(fake);
  auto md = c.market_data(stock_contract("XYZ"), "233", false, false);
  auto tbt = c.tick_by_tick(stock_contract("XYZ"), "AllLast", 0, false);
  ASSERT_TRUE(md && tbt);
  // The tick-by-tick request was sent second, so once it is in, the market-data request is in as
  // well.
  ASSERT_TRUE(fake.wait_for_request(97));
  const auto idm = std::to_string(md->request_id());
  const auto idt = std::to_string(tbt->request_id());
  fake.push({"81", idm, "0.01", "9c0001", "3"});
  fake.push({"2", "6", idm, "8", "7"});
  fake.push({"46", "6", idm, "48", "12.5;100;1765836800900;500;12.45;true"});
  fake.push({"99", idt, "2", "1765836805", "12.5", "100", "0", "ARCA", ""});
  fake.push(testing::tws_error_message(tbt->request_id(), 10189, "Failed to request tick-by-tick"));
  EXPECT_EQ(next_as<TickReqParams>(*md).request_id, md->request_id());
  EXPECT_EQ(next_as<TickSize>(*md).size, 7.0);
  EXPECT_EQ(next_as<TickString>(*md).value, "12.5;100;1765836800900;500;12.45;true");
  auto t = next_as<TickByTickTrade>(*tbt);
  EXPECT_EQ(t.time, 1765836805);
  EXPECT_EQ(t.exchange, "ARCA");
  // The text for display must contain the code, not only the message.
  EXPECT_NE(next_as<TwsError>(*tbt).display().find("10189"), std::string::npos);
}

TEST(TwsAnswers, OrderUpdatesAndCancelConfirmation) {
  FakeTws fake;
  // The first answer is an error about order 99. It must not show up in the cancel of order 7, nor
  // end it; the two status messages after it belong to order 7.
  fake.on(4, [](const Fields& req) {
    return std::vector<Fields>{
        testing::tws_error_message(99, 399, "Order message: unrelated order"),
        {"3", req[2], "PendingCancel", "0", "100", "0", "5", "0", "0", "2001", "", ""},
        {"3", req[2], "Cancelled", "0", "100", "0", "5", "0", "0", "2001", "", ""}};
  });
  Client c = connect_ok(fake);
  auto updates = c.order_updates();
  ASSERT_TRUE(updates);
  // Empty means open with nothing to read yet, as opposed to Ended.
  EXPECT_EQ(updates->try_next().state, ReadState::Empty);
  fake.push({"11", "-1", "7", "0"});  // execution details (cut short: undecodable is fine)
  fake.push({"59", "1", "exec-1", "1.0", "USD", "", "", ""});
  auto cancel = c.cancel_order(7);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(next_as<OrderStatus>(*cancel).status, "PendingCancel");
  // This status is final, so the cancel subscription ends by itself after delivering it.
  // PendingCancel does not end it.
  EXPECT_EQ(next_as<OrderStatus>(*cancel).status, "Cancelled");
  EXPECT_EQ(cancel->next_for(60s).state, ReadState::Ended);
  // The order stream saw everything about orders of this connection.
  next_as<ExecutionDetails>(*updates);
  EXPECT_EQ(next_as<CommissionReport>(*updates).exec_id, "exec-1");
  // The order stream is not tied to one order, so the error about order 99, which the cancel of
  // order 7 did not see, appears here in its place.
  EXPECT_EQ(next_as<TwsError>(*updates).code, 399);
  EXPECT_EQ(next_as<OrderStatus>(*updates).status, "PendingCancel");
  EXPECT_EQ(next_as<OrderStatus>(*updates).status, "Cancelled");
}

TEST(TwsAnswers, CancelEndsAtAnErrorAboutTheOrder) {
  FakeTws fake;
  // This error carries the id of the order being cancelled. It is delivered first and then ends
  // the subscription, since no Cancelled status will follow.
  fake.on(4, [](const Fields& req) {
    return std::vector<Fields>{testing::tws_error_message(
        std::stoi(req[2]), 10147, "OrderId 8 that needs to be cancelled is not found.")};
  });
  Client c = connect_ok(fake);
  auto cancel = c.cancel_order(8);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(next_as<TwsError>(*cancel).code, 10147);
  EXPECT_EQ(cancel->next_for(60s).state, ReadState::Ended);
}

TEST(TwsAnswers, SummaryAndPnlErrorsEndTheirAnswers) {
  FakeTws fake;
  // Unlike market depth, which goes on after an error, an account summary and a profit and loss
  // request are over once TWS refuses them.
  fake.on(62, [](const Fields& req) {
    return std::vector<Fields>{testing::tws_error_message(
        std::stoi(req[2]), 322, "Maximum number of account summary requests exceeded")};
  });
  fake.on(92, [](const Fields& req) {
    return std::vector<Fields>{
        testing::tws_error_message(std::stoi(req[1]), 321, "Error validating request")};
  });
  Client c = connect_ok(fake);
  auto summary = c.account_summary("All", "NetLiquidation");
  auto pnl = c.pnl("DU1", "");
  ASSERT_TRUE(summary && pnl);
  EXPECT_EQ(next_as<TwsError>(*summary).code, 322);
  EXPECT_EQ(summary->next_for(60s).state, ReadState::Ended);
  EXPECT_EQ(next_as<TwsError>(*pnl).code, 321);
  EXPECT_EQ(pnl->next_for(60s).state, ReadState::Ended);
}

TEST(TwsAnswers, ConnectionLostMidAnswerKeepsWhatArrived) {
  FakeTws fake;
  fake.on(61, [](const Fields&) {
    return std::vector<Fields>{
        {"61", "3", "DU1", "1", "A", "STK", "", "0", "", "", "SMART", "USD", "A", "NMS", "5", "1"},
        {}};  // the session closes before the end marker
  });
  Client c = connect_ok(fake);
  auto sub = c.positions();
  ASSERT_TRUE(sub);
  EXPECT_EQ(next_as<PositionRow>(*sub).contract.symbol, "A");
  // The stream ends without a PositionEnd. A caller that needs the full list must look for that
  // marker, because Ended alone does not mean the answer was complete.
  EXPECT_EQ(sub->next_for(60s).state, ReadState::Ended);
  EXPECT_FALSE(c.is_connected());
}

TEST(TwsAnswers, PushToOneClientOnly) {
  FakeTws fake;
  Client a = connect_ok(fake, 1100);
  Client b = connect_ok(fake, 1101);
  auto ua = a.order_updates();
  auto ub = b.order_updates();
  ASSERT_TRUE(ua && ub);
  fake.push_to_client(1101, {"3", "9", "Submitted", "0", "1", "0", "1", "0", "0", "1101", "", ""});
  // Reading b first shows that the message has been delivered, so the short wait on a is not
  // merely too early.
  EXPECT_EQ(next_as<OrderStatus>(*ub).order_id, 9);
  // When the time runs out on an open subscription the state is Empty, not Ended.
  EXPECT_EQ(ua->next_for(300ms).state, ReadState::Empty);
}

// ---- lifetime ----

TEST(TwsLifetime, ConnectionClosesWhenTheLastHandleGoes) {
  FakeTws fake;
  std::optional<Client> a = connect_ok(fake);
  // Copying a Client makes a second handle to the same connection, so the fake sees one session,
  // not two.
  std::optional<Client> b = *a;
  ASSERT_TRUE(fake.wait_for_open_sessions(1));
  auto sub = b->pnl("DU1", "");
  ASSERT_TRUE(sub);
  a.reset();
  // With b still alive, dropping a must neither close the session nor end the subscription.
  EXPECT_EQ(sub->try_next().state, ReadState::Empty);
  EXPECT_EQ(fake.open_sessions(), 1u);
  b.reset();
  EXPECT_TRUE(fake.wait_for_open_sessions(0));
  // A subscription does not keep the connection: its answers end with it.
  EXPECT_EQ(sub->next_for(60s).state, ReadState::Ended);
  // Once ended, the blocking read returns nothing instead of waiting for good.
  EXPECT_FALSE(sub->next());
}

TEST(TwsLifetime, LostConnectionEndsStreamsAndFailsRequestsAtOnce) {
  FakeTws fake;
  Client c = connect_ok(fake);
  auto updates = c.order_updates();
  auto depth = c.market_depth(stock_contract("XYZ"), 5, true);
  ASSERT_TRUE(updates && depth);
  // Makes sure the session is up and the request has arrived before the fake closes it.
  ASSERT_TRUE(fake.wait_for_request(10));
  fake.close_sessions();
  EXPECT_EQ(updates->next_for(60s).state, ReadState::Ended);
  EXPECT_EQ(depth->next_for(60s).state, ReadState::Ended);
  EXPECT_FALSE(c.is_connected());
  // Each fails as closed, not as a request whose answer did not come in time: none waited.
  auto r = c.managed_accounts();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Closed);
  EXPECT_EQ(r.error().text, "TWS connection closed");
  // Positions could also wait for its slot, so it is checked separately: a closed connection must
  // fail it right away.
  auto positions = c.positions();
  ASSERT_FALSE(positions);
  EXPECT_EQ(positions.error().kind, Error::Kind::Closed);
  // Placing an order waits for no answer, yet it must report the closed connection rather than
  // look as if the order went out.
  auto placed = c.place_order(1, stock_contract("XYZ"), limit_buy());
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().kind, Error::Kind::Closed);
}

TEST(TwsLifetime, ReleasedSubscriptionIgnoresLateAnswersAndSendsNoSecondCancel) {
  FakeTws fake;
  Client c = connect_ok(fake);
  auto sub = c.pnl("DU1", "");
  ASSERT_TRUE(sub);
  const int id = sub->request_id();
  sub->release();
  // A second release must do nothing. The check for another message 93 below gives a repeated
  // cancel 300 ms to turn up.
  sub->release();
  // An answer that was already on its way when the cancel went out. It must be dropped, and the
  // connection must survive it.
  fake.push({"94", std::to_string(id), "1", "", ""});
  EXPECT_EQ(sub->next_for(60s).state, ReadState::Ended);
  ASSERT_TRUE(fake.wait_for_request(93));
  EXPECT_FALSE(fake.wait_for_request(93, 1, 300ms));
  EXPECT_TRUE(c.is_connected());
}

TEST(TwsLifetime, GarbageFromTwsDoesNotKillTheConnection) {
  FakeTws fake;
  Client c = connect_ok(fake);
  auto sub = c.pnl("DU1", "");
  ASSERT_TRUE(sub);
  ASSERT_TRUE(fake.wait_for_request(92));
  const auto id = std::to_string(sub->request_id());
  // The bad number fails only this message. It is delivered as Undecodable in its place in the
  // stream, and the good one behind it is still decoded.
  fake.push({"94", id, "not-a-number", "", ""});
  fake.push({"94", id, "5", "", ""});
  auto bad = next_as<Undecodable>(*sub);
  // Names the kind of message that could not be read, here 94, a profit and loss row.
  EXPECT_EQ(bad.message_id, 94);
  EXPECT_EQ(next_as<Pnl>(*sub).daily_pnl, 5.0);
}

}  // namespace
}  // namespace morvalen::tws
