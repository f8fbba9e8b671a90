/*
 * Feeds hand-written lists of wire fields to decode_message and checks which message type comes
 * back and what its members hold. The first field is the numeric message id that selects the
 * layout, and the rest are read by position, so one field too many or too few shifts what follows.
 * Most checks unpack the returned variant through as<T>, which fails the test on a wrong type; the
 * others ask only which alternative it holds. open_order builds the longest message, which one
 * test then lengthens to reach the optional blocks. The tests share no mutable state and need no
 * order among themselves.
 */
#include <gtest/gtest.h>

#include "platform/tws/messages.hpp"

namespace morvalen::tws {
namespace {

// The version handed to decode_message, which can change a layout: the symbol samples test also
// decodes an entry as version 170, which lacks the texts that 176 adds.
constexpr int kV = 176;
// The largest finite double as text, which stands for "not set" on the wire. It must read as
// absent, not as a huge price.
const char* kUnsetDouble = "1.7976931348623157E308";

// Unpacks the expected alternative. A mismatch is recorded with EXPECT, not ASSERT, since this
// function returns a value; the test then goes on with a default T, so further failures below the
// first may be mere consequences of it.
template <class T>
T as(const Message& m) {
  const T* p = std::get_if<T>(&m);
  EXPECT_NE(p, nullptr) << "message variant index " << m.index();
  // Returns a copy because m is usually the temporary made by decode_message, which is gone once
  // the caller's statement ends.
  return p ? *p : T{};
}

TEST(Decode, ErrorsAndNotices) {
  auto e = as<TwsError>(decode_message(
      {"4", "2", "17", "200", "No security definition has been found for the request", ""}, kV));
  EXPECT_EQ(e.request_id, 17);
  EXPECT_EQ(e.code, 200);
  EXPECT_EQ(e.display(), "TWS error 200: No security definition has been found for the request");

  // The same message id 4 as above, with the same layout, but this id of -1 and code 2104 must
  // come out as a Notice and not as a TwsError.
  auto n = as<Notice>(
      decode_message({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""}, kV));
  EXPECT_EQ(n.request_id, -1);
  EXPECT_EQ(n.code, 2104);
  EXPECT_EQ(n.message, "Market data farm connection is OK:usfarm");
}

TEST(Decode, UnsetNumbersReadAsAbsent) {
  // Two spellings of "not set" side by side: the largest double for the unrealized value and an
  // empty text for the realized one. Both must give an empty optional.
  auto p = as<Pnl>(decode_message({"94", "5", "-12.5", kUnsetDouble, ""}, kV));
  EXPECT_EQ(p.request_id, 5);
  EXPECT_EQ(p.daily_pnl, -12.5);
  EXPECT_FALSE(p.unrealized_pnl);
  EXPECT_FALSE(p.realized_pnl);

  // Mixes the markers by field type: the average fill price has the largest double, the parent id
  // the largest 32-bit integer 2147483647, and the last fill price and market cap price are empty.
  auto s = as<OrderStatus>(decode_message(
      {"3", "7", "Submitted", "0", "100", kUnsetDouble, "99", "2147483647", "", "2001", "", ""},
      kV));
  EXPECT_EQ(s.order_id, 7);
  EXPECT_EQ(s.status, "Submitted");
  // A sent "0" is a real value: the optional must hold 0.0, and an absent one would fail this
  // comparison.
  EXPECT_EQ(s.filled, 0.0);
  EXPECT_EQ(s.remaining, 100.0);
  EXPECT_FALSE(s.avg_fill_price);
  EXPECT_EQ(s.perm_id, 99);
  EXPECT_FALSE(s.parent_id);
  EXPECT_FALSE(s.last_fill_price);
  EXPECT_EQ(s.client_id, 2001);
  EXPECT_FALSE(s.mkt_cap_price);

  // Sizes have a marker of their own, the largest 64-bit integer. Read as a plain number it would
  // become a size of about 9.2e18.
  auto t = as<TickSize>(decode_message({"2", "6", "9", "8", "9223372036854775807"}, kV));
  EXPECT_EQ(t.tick_type, 8);
  EXPECT_FALSE(t.size);
}

TEST(Decode, AccountMessages) {
  // The list ends with a comma, which must not produce a third, empty account.
  auto a = as<ManagedAccounts>(decode_message({"15", "1", "DU1,DU2,"}, kV));
  EXPECT_EQ(a.accounts, (std::vector<std::string>{"DU1", "DU2"}));
  EXPECT_EQ(as<NextValidId>(decode_message({"9", "1", "42"}, kV)).order_id, 42);

  auto row = as<AccountSummaryRow>(
      decode_message({"63", "1", "3", "DU1", "NetLiquidation", "1000.5", "USD"}, kV));
  EXPECT_EQ(row.request_id, 3);
  EXPECT_EQ(row.account, "DU1");
  EXPECT_EQ(row.tag, "NetLiquidation");
  // The value stays text, so "1000.5" is compared as a string and not as a number.
  EXPECT_EQ(row.value, "1000.5");
  EXPECT_EQ(row.currency, "USD");
  EXPECT_EQ(as<AccountSummaryEnd>(decode_message({"64", "1", "3"}, kV)).request_id, 3);

  // The quantity and average cost come after the whole contract block, so -100 and 2.5 also show
  // that the block was read at its right length. The negative quantity is a short position.
  auto pos = as<PositionRow>(decode_message({"61", "3", "DU12", "42", "XYZ", "STK", "", "0", "", "",
                                             "SMART", "USD", "XYZ", "NMS", "-100", "2.5"},
                                            kV));
  EXPECT_EQ(pos.account, "DU12");
  EXPECT_EQ(pos.contract.con_id, 42);
  EXPECT_EQ(pos.contract.symbol, "XYZ");
  EXPECT_EQ(pos.contract.sec_type, "STK");
  EXPECT_EQ(pos.contract.currency, "USD");
  EXPECT_EQ(pos.position, -100.0);
  EXPECT_EQ(pos.avg_cost, 2.5);
  EXPECT_TRUE(std::holds_alternative<PositionEnd>(decode_message({"62", "1"}, kV)));
}

// An open order as TWS 176 sends it, written out field by field.
Fields open_order(const std::string& id, const std::string& type, const std::string& lmt,
                  const std::string& tif, const std::string& status) {
  // With no optional block present this makes 89 fields, and the status is at index 86. A field
  // added or removed here moves the positions that the last part of the test below relies on.
  return {"5", id,
          // contract
          "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "AAPL", "NMS",
          // action .. shares allocation
          "SSHORT", "100", type, lmt, "0", tif, "", "DU1", "", "0", "ref", "2001", "555", "1", "0",
          "0", "", "",
          // FA group, method, percentage, profile
          "", "", "", "",
          // model code, good till, rule 80A, percent offset, settling firm
          "", "", "", "", "",
          // short sale slot, location, exempt code; auction strategy
          "0", "", "-1", "0",
          // starting price, stock ref price, delta, range lower, upper
          "", "", "", "", "",
          // display size, block, sweep, all or none, min qty, OCA type
          "0", "0", "0", "0", "", "3",
          // e-trade, firm quote, NBBO cap, parent id, trigger method
          "0", "0", "", "0", "0",
          // volatility, type, delta-neutral type, aux price, continuous update, ref price type
          "", "0", "", "", "0", "0",
          // trail stop, trailing percent, basis points, type
          "", "", "", "",
          // combo description, legs, leg prices, smart routing params
          "", "0", "0", "0",
          // scale init, subs, increment; hedge type; opt out; clearing; not held; DN contract
          "", "", "", "", "0", "", "IB", "0", "0",
          // algo strategy, solicited, what-if, status, then margin fields left unread
          "", "0", "0", status, kUnsetDouble, kUnsetDouble};
}

TEST(Decode, OpenOrderUpToItsStatus) {
  auto o =
      as<OpenOrder>(decode_message(open_order("-3", "STP LMT", "12.5", "GTC", "PreSubmitted"), kV));
  // Order ids may be negative and must keep their sign.
  EXPECT_EQ(o.order_id, -3);
  EXPECT_EQ(o.contract.symbol, "AAPL");
  EXPECT_EQ(o.contract.con_id, 265598);
  EXPECT_EQ(o.order.action, "SSHORT");
  EXPECT_EQ(o.order.total_quantity, 100.0);
  EXPECT_EQ(o.order.order_type, "STP LMT");
  EXPECT_EQ(o.order.limit_price, 12.5);
  EXPECT_EQ(o.order.tif, "GTC");
  EXPECT_EQ(o.order.account, "DU1");
  EXPECT_EQ(o.order.order_ref, "ref");
  EXPECT_TRUE(o.order.outside_rth);
  EXPECT_EQ(o.client_id, 2001);
  EXPECT_EQ(o.perm_id, 555);
  // The status comes after all the blocks of variable length, so reading it correctly shows that
  // the fields before it were consumed in the right number.
  EXPECT_EQ(o.state.status, "PreSubmitted");

  auto mkt =
      as<OpenOrder>(decode_message(open_order("0", "MKT", kUnsetDouble, "DAY", "Submitted"), kV));
  // A market order has no limit price: the marker must read as absent, not as a price.
  EXPECT_FALSE(mkt.order.limit_price);
  EXPECT_EQ(mkt.state.status, "Submitted");

  // With a delta-neutral order type and an algo the variable parts are skipped correctly.
  Fields f = open_order("8", "LMT", "1", "DAY", "Filled");
  // Computes the iterator afresh from f.begin() on each call, because an insert may reallocate the
  // vector and invalidate iterators taken earlier.
  auto at = [&](std::size_t i) { return f.begin() + static_cast<std::ptrdiff_t>(i); };
  const std::size_t oca = 54;  // the OCA type field
  // Stops here if the layout in open_order has changed, since the offsets below would then edit
  // the wrong fields.
  ASSERT_EQ(f[oca], "3");
  // Index 54 + 8 = 62 is the delta-neutral order type. A non-empty type makes eight more fields
  // follow the aux price at index 63, so they go in at 64.
  f[oca + 8] = "LMT";
  f.insert(at(oca + 10), {"0", "", "", "", "0", "0", "0", ""});
  // Searched by value because the insert above moved "IB" from index 80 to 88. Three further on,
  // past not held and the delta-neutral contract flag, is the algo strategy at 91.
  const auto algo = static_cast<std::size_t>(std::find(f.begin(), f.end(), "IB") - f.begin()) + 3;
  f[algo] = "Adaptive";
  // A named strategy is followed by a parameter count and then that many name and value pairs,
  // here one pair. The status has now moved from 86 to 86 + 8 + 3 = 97.
  f.insert(at(algo + 1), {"1", "adaptivePriority", "Normal"});
  EXPECT_EQ(as<OpenOrder>(decode_message(f, kV)).state.status, "Filled");
}

TEST(Decode, ContractDetails) {
  // The request id directly follows the message id here, while the end message 52 below carries it
  // one field later.
  auto d = as<ContractDetailsItem>(decode_message({"10",
                                                   "4",
                                                   "AAPL",
                                                   "STK",
                                                   "",
                                                   "0",
                                                   "",
                                                   "SMART",
                                                   "USD",
                                                   "AAPL",
                                                   "NMS",
                                                   "NMS",
                                                   "265598",
                                                   "0.01",
                                                   "",
                                                   "ACTIVETIM,LMT",
                                                   "SMART,NASDAQ",
                                                   "1",
                                                   "0",
                                                   "APPLE INC",
                                                   "NASDAQ",
                                                   "",
                                                   "Technology",
                                                   "Computers",
                                                   "Computers",
                                                   "US/Eastern",
                                                   "20261215:0400-20261215:2000;20261216:CLOSED",
                                                   "20261215:0930-20261215:1600",
                                                   "",
                                                   "",
                                                   "1",
                                                   "ISIN",
                                                   "US0378331005",
                                                   "1",
                                                   "",
                                                   "",
                                                   "26,26",
                                                   "",
                                                   "COMMON",
                                                   "0.0001",
                                                   "0.0001",
                                                   "100"},
                                                  kV));
  EXPECT_EQ(d.request_id, 4);
  EXPECT_EQ(d.details.contract.symbol, "AAPL");
  EXPECT_EQ(d.details.contract.con_id, 265598);
  EXPECT_EQ(d.details.contract.currency, "USD");
  // Comes from the field after the long name; the contract's own exchange, sent earlier, is SMART.
  EXPECT_EQ(d.details.contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(d.details.contract.multiplier, "");
  EXPECT_EQ(d.details.min_tick, 0.01);
  EXPECT_EQ(d.details.long_name, "APPLE INC");
  EXPECT_EQ(d.details.industry, "Technology");
  EXPECT_EQ(d.details.category, "Computers");
  // The stock type lies behind a counted list of security ids, here one pair with an ISIN.
  // Skipping the wrong number of fields there would put another text in this member.
  EXPECT_EQ(d.details.stock_type, "COMMON");
  EXPECT_EQ(d.details.trading_hours_entries(),
            (std::vector<std::string>{"20261215:0400-20261215:2000", "20261216:CLOSED"}));
  EXPECT_EQ(as<ContractDetailsEnd>(decode_message({"52", "1", "4"}, kV)).request_id, 4);
}

// TWS escapes every character outside 7-bit ASCII in free texts as backslash-u and four hex
// digits of UTF-16.
TEST(Decode, EscapedTextsReadAsUtf8) {
  // The text as it arrives, with backslashes doubled for C++, and the UTF-8 bytes expected from
  // it.
  struct Case {
    const char* wire;
    const char* text;
  };
  // Code unit 00c9 becomes the bytes c3 89, and the pair d83d de00 joins into one character of
  // four bytes, f0 9f 98 80. Half a pair, too few digits or non-hex digits leave the text as it
  // came. The literal before "ber" is split because b and e are hex digits and would extend the
  // \xbc escape.
  const Case cases[] = {
      {"NESTL\\u00c9 SA", "NESTL\xc3\x89 SA"},
      {"\\u20ac 5 \\u00fcber",
       "\xe2\x82\xac 5 \xc3\xbc"
       "ber"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"plain", "plain"},
      {"C:\\path \\u00", "C:\\path \\u00"},  // not an escape, kept
      {"\\uzzzz", "\\uzzzz"},
      {"\\ud83d alone", "\\ud83d alone"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.wire);
    // The same text goes into both free-text fields, so both must be unescaped.
    auto e = as<TwsError>(decode_message({"4", "2", "9", "201", k.wire, k.wire}, kV));
    EXPECT_EQ(e.message, k.text);
    EXPECT_EQ(e.advanced_order_reject_json, k.text);
  }
  // Ends right after the two hours texts, before the security id count, and must still decode as
  // contract details.
  Fields cd{"10",  "4",    "NESN", "STK",  "", "0",   "",    "SMART", "CHF", "NESN",
            "EBS", "NESN", "1",    "0.02", "", "LMT", "EBS", "1",     "0",   "NESTL\\u00c9 SA",
            "EBS", "",     "",     "",     "", "",    "",    ""};
  EXPECT_EQ(as<ContractDetailsItem>(decode_message(cd, kV)).details.long_name, "NESTL\xc3\x89 SA");
  const Fields samples{"79", "6", "1", "1", "NESN", "STK", "EBS", "CHF", "0", "NESTL\\u00c9 SA",
                       ""};
  // at(0) throws on an empty list, which fails the test instead of reading out of bounds.
  EXPECT_EQ(as<SymbolSamples>(decode_message(samples, 176)).descriptions.at(0).contract.description,
            "NESTL\xc3\x89 SA");
}

TEST(Decode, SymbolSamplesCarryDescriptionsFrom176) {
  // Each entry has a count of derivative types, that many types, and then two texts of which the
  // first is the description. The first entry has two types and the second none, so a miscount in
  // the first would garble the second.
  const Fields f{"79",   "6",   "2",    "265598", "AAPL",      "STK", "NASDAQ",
                 "USD",  "2",   "OPT",  "WAR",    "APPLE INC", "",    "12087792",
                 "APLE", "STK", "NYSE", "USD",    "0",         "",    ""};
  auto s = as<SymbolSamples>(decode_message(f, 176));
  // Must stop the test on failure, as the lines below index both entries.
  ASSERT_EQ(s.descriptions.size(), 2u);
  EXPECT_EQ(s.descriptions[0].contract.con_id, 265598);
  EXPECT_EQ(s.descriptions[0].contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(s.descriptions[0].contract.description, "APPLE INC");
  EXPECT_EQ(s.descriptions[0].derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
  EXPECT_EQ(s.descriptions[1].contract.symbol, "APLE");
  EXPECT_EQ(s.descriptions[1].contract.description, "");

  // At version 170 an entry ends after its derivative types. Expecting the two later texts here
  // would run past the end of the message.
  const Fields old{"79", "6", "1", "265598", "AAPL", "STK", "NASDAQ", "USD", "0"};
  auto o = as<SymbolSamples>(decode_message(old, 170));
  ASSERT_EQ(o.descriptions.size(), 1u);
  EXPECT_EQ(o.descriptions[0].contract.currency, "USD");
}

TEST(Decode, MarketData) {
  auto l2 = as<DepthRow>(
      decode_message({"13", "1", "9", "2", "NSDQ", "1", "1", "12.5", "300.7", "1"}, kV));
  EXPECT_EQ(l2.request_id, 9);
  EXPECT_EQ(l2.position, 2);
  EXPECT_EQ(l2.market_maker, "NSDQ");
  EXPECT_EQ(l2.operation, 1);
  EXPECT_EQ(l2.side, 1);
  EXPECT_EQ(l2.price, 12.5);
  EXPECT_EQ(l2.size, 300.7);
  EXPECT_TRUE(l2.smart_depth);
  // Message 12 has no market maker field, so the operation follows the position directly. The
  // member must be absent, not an empty text.
  auto l1 = as<DepthRow>(decode_message({"12", "1", "9", "0", "0", "0", "12.4", "5"}, kV));
  EXPECT_FALSE(l1.market_maker);
  EXPECT_EQ(l1.side, 0);

  // The "3" before the exchange is a bit mask: 3 = 1 + 2 sets both past_limit and unreported.
  auto t = as<TickByTickTrade>(
      decode_message({"99", "11", "2", "1765836805", "12.5", "100", "3", "ARCA", " T"}, kV));
  EXPECT_EQ(t.request_id, 11);
  EXPECT_EQ(t.tick_type, 2);
  EXPECT_EQ(t.time, 1765836805);
  EXPECT_EQ(t.price, 12.5);
  EXPECT_EQ(t.size, 100.0);
  EXPECT_TRUE(t.past_limit);
  EXPECT_TRUE(t.unreported);
  EXPECT_EQ(t.exchange, "ARCA");
  // The leading space is part of the value and must not be trimmed.
  EXPECT_EQ(t.special_conditions, " T");
  // The same message id with tick type 3 has other fields after the time, so it must not be read
  // as a trade.
  EXPECT_TRUE(std::holds_alternative<TickByTickOther>(
      decode_message({"99", "11", "3", "1765836805", "1", "2", "3", "4", "0"}, kV)));

  // The semicolon-separated value is passed on whole; the decoder does not split it.
  auto s = as<TickString>(
      decode_message({"46", "6", "12", "48", "12.5;100;1765836800900;500;12.45;true"}, kV));
  EXPECT_EQ(s.tick_type, 48);
  EXPECT_EQ(s.value, "12.5;100;1765836800900;500;12.45;true");
  auto sz = as<TickSize>(decode_message({"2", "6", "12", "8", "7"}, kV));
  EXPECT_EQ(sz.size, 7.0);
  auto pr = as<TickPrice>(decode_message({"1", "6", "12", "4", "12.5", "100", "0"}, kV));
  EXPECT_EQ(pr.tick_type, 4);
  EXPECT_EQ(pr.price, 12.5);
}

TEST(Decode, MalformedMessagesAreUndecodableNotFatal) {
  // The message breaks off after the contract id. The result still names message 61 and gives a
  // reason, so the failure can be traced.
  auto u = as<Undecodable>(decode_message({"61", "3", "DU1", "42"}, kV));
  EXPECT_EQ(u.message_id, 61);
  EXPECT_FALSE(u.reason.empty());
  // "abc" is no number, but the request id before it was readable and is kept, which ties the
  // failure to its request.
  auto bad = as<Undecodable>(decode_message({"94", "5", "abc"}, kV));
  EXPECT_EQ(bad.request_id, 5);
  EXPECT_TRUE(std::holds_alternative<Undecodable>(decode_message({"x"}, kV)));
  EXPECT_TRUE(std::holds_alternative<Undecodable>(decode_message({}, kV)));
  // A readable id that the decoder has no type for is Unhandled, which is kept apart from the
  // malformed input above.
  EXPECT_EQ(as<Unhandled>(decode_message({"49", "1", "123"}, kV)).message_id, 49);
}

}  // namespace
}  // namespace morvalen::tws
