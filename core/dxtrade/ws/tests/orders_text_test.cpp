/*
 * Compares two ways of reading stream frames: parse_ws_frame, which can take an ORDERS body
 * straight from its text, and tree_path, the reference, which builds each body as JSON first.
 * Bodies from orders_cases go through orders_frame into both, and the results must be equal
 * whether or not the text reader accepts the body. Further tests carry an OrdersMemo from one
 * frame to the next and count the orders read again. The debug log switch is shared state that
 * decides which path is open, so tests of the text path turn it off first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/ws/envelope.hpp"
#include "core/dxtrade/ws/frame.hpp"
#include "core/dxtrade/ws/frame_envelopes.hpp"
#include "core/dxtrade/ws/parse_message.hpp"
#include "core/dxtrade/ws/tests/debug_capture.hpp"

namespace morvalen::dxtrade {
namespace {

// What parse_ws_frame gives when every body is built as a tree first.
ParsedFrame tree_path(std::string_view frame) {
  ParsedFrame out;
  out.tracking_id = read_frame_envelopes(frame, [&out](WsEnvelope&& envelope) {
    out.messages.push_back(parse_dxtrade_message(std::move(envelope)));
  });
  return out;
}

std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The full reader sets the expectation, so no text is marked good or bad: both readers must accept
// it with the same content or refuse it with the same error. Bodies 127 and 128 levels deep reach
// 128 and 129 inside their envelope, so a reader that counts depth from the body could differ from
// one that counts from the envelope.
TEST(RawWsEnvelope, ReadsAndRefusesAsTheFullReader) {
  const std::string texts[] = {
      R"({"type":"ORDERS","accountId":"A","body":[{"orderId":1}]})",
      R"( { "body" : [ 1 , {"b":2,"a":[null,true]} ] , "type" : "X" } )",
      R"({"type":"X","body":{"k":1,"k":2}})",
      R"(["ORDERS","A",[{"orderId":1}]])",
      R"(["ORDERS"])",
      R"(["ORDERS",null,null,4])",
      R"({"type":"X"})",
      R"({"type":"X","body":null})",
      R"({"type":"X","body":"\u00e4\ud83d\ude00 \"q\""})",
      R"({"type":"X","body":1,"body":2})",
      R"({"body":[1]})",
      R"({"type":"X","body":[1,]})",
      R"({"type":"X","body":{"a" 1}})",
      R"({"type":"X","body":"\ud800"})",
      "{\"type\":\"X\",\"body\":\"\xC3\"}",
      R"({"type":"X","body":1e999})",
      R"({"type":"X","body":01})",
      R"({"type":"X","body":[1]} tail)",
      R"({"type":"X","body":[1)",
      "{\"type\":\"X\",\"body\":" + nested(127) + "}",
      "{\"type\":\"X\",\"body\":" + nested(128) + "}",
      "[\"X\",null," + nested(127) + "]",
      "[\"X\",null," + nested(128) + "]",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto full = read_ws_envelope(text);
    auto raw = read_raw_ws_envelope(text);
    ASSERT_EQ(raw.has_value(), full.has_value());
    if (!full) {
      EXPECT_EQ(raw.error(), full.error());
      continue;
    }
    // part must be the whole text, outer blanks included, and is checked before the next line
    // moves the envelope away.
    EXPECT_EQ(raw->part, text);
    EXPECT_EQ(with_parsed_body(std::move(*raw)), *full);
  }
}

struct OrdersCase {
  const char* name;
  std::string body;  // the ORDERS body's JSON text; empty for none
  // Whether parse_orders_text yields a value for this body; when false, parse_ws_frame must still
  // match the tree path.
  bool read_from_text;
};

// The text reader gives up on bodies such as one with a repeated known key or a version that is no
// signed 64-bit integer; 9223372036854775808 is one above that range. A repeated unknown key, or
// one nested inside instruments, is still read from text. The first entry must stay readable from
// text, since the test with the log on relies on index 0.
std::vector<OrdersCase> orders_cases() {
  const std::string day_order =
      R"({"account":"default:ACC123","orderId":1000,"orderCode":"OC1000","version":2,)"
      R"("clientOrderId":"web-1000","actionCode":"NEW","legCount":1,"type":"LIMIT",)"
      R"("status":"WORKING","finalStatus":false,"side":"BUY","legs":[{"instrument":"AAPL",)"
      R"("positionEffect":"OPENING","price":189.5,"legRatio":1,"quantity":100,)"
      R"("filledQuantity":0,"remainingQuantity":100,"averagePrice":189.5}],"orderChainId":1000,)"
      R"("quantity":100,"limitPrice":189.5,"filledQuantity":0,"remainingQuantity":100,)"
      R"("timeInForce":"DAY","instruments":{"AAPL":{"id":1}},)"
      R"("issueTime":"2026-12-16T14:30:00.000Z","transactionTime":"2026-12-16T14:31:10.000Z"})";
  std::string array_form = "[[";
  // Writes 28 entries into one order array; the case that uses it adds another null, which makes
  // 29, and closes both brackets.
  for (int i = 0; i < 28; ++i)
    array_form += i ? ",null" : "null";
  return {
      {"a busy day's order", "[" + day_order + "," + day_order + "]", true},
      {"no orders", "[]", true},
      {"blanks everywhere", " [ { \"orderId\" : \"7\" , \"quantity\" : -3 } ] ", true},
      {"ids of every kind",
       R"([{"orderId":-12,"orderChainId":18446744073709551615},{"orderId":1.5e300},)"
       R"({"orderId":-0,"orderChainId":true},{"orderId":{"b":1,"a":[2.50,"x"]}},)"
       R"({"orderId":null,"orderChainId":0.1}])",
       true},
      {"escapes and UTF-8",
       R"([{"status":"\u00e4\ud83d\ude00\n\"","rejectReason":"ä/\/","account":null}])", true},
      {"figures that are not numbers",
       R"([{"quantity":"5","limitPrice":{"a":1},"legs":[{"price":[1],"quantity":null}]}])", true},
      {"filled in from the envelope and the integer times",
       R"([{"quantity":-2,"timeInForce":"GTC","createdTime":1765900000000,)"
       R"("lastFillTime":1765900001000,"modifiedTime":5,"instruments":{"MSFT":1,"AAPL":2}}])",
       true},
      {"modified time only", R"([{"modifiedTime":1765900002000,"createdTime":-1500}])", true},
      {"repeated unknown key", R"([{"note":1,"note":{"x":1,"x":2},"orderId":"a"}])", true},
      {"repeated key inside the instruments", R"([{"instruments":{"B":1,"A":{"x":1,"x":2}}}])",
       true},
      {"order and leg as arrays", R"([["A","1",null,3,null,null,1,"LIMIT"],[null]])", true},
      {"legs null and empty", R"([{"legs":null},{"legs":[]}])", true},
      {"repeated known key, the last one wins", R"([{"status":"NEW","status":"DONE"}])", false},
      {"repeated key, the first one unreadable", R"([{"version":"x","version":2}])", false},
      {"repeated leg key", R"([{"legs":[{"price":1,"price":2}]}])", false},
      {"two faults, reported in key order", R"([{"version":"x","status":5}])", false},
      {"version beyond i64", R"([{"version":9223372036854775808}])", false},
      {"version as a fraction", R"([{"version":2.0}])", false},
      {"final status as a word", R"([{"finalStatus":"true"}])", false},
      {"legs not a list", R"([{"legs":{"price":1}}])", false},
      {"leg not a record", R"([{"legs":[5]}])", false},
      {"order not a record", R"([{"orderId":1},"x"])", false},
      {"order array too long", array_form + ",null]]", false},
      {"body an object", R"({"orderId":1})", false},
      {"body null", "null", false},
      {"no body", "", false},
  };
}

// account is a ready piece of JSON with its own leading comma, or empty. The number in front is
// the envelope's length in bytes: with no account and no body the frame is 17|{"type":"ORDERS"}|.
std::string orders_frame(const OrdersCase& c, std::string_view account) {
  std::string envelope = R"({"type":"ORDERS")";
  envelope += account;
  if (!c.body.empty())
    envelope += ",\"body\":" + c.body;
  envelope += "}";
  return std::to_string(envelope.size()) + "|" + envelope + "|";
}

TEST(ParseWsFrame, OrdersReadFromTextAsFromTheTree) {
  // With the log on parse_orders_text yields nothing, which would fail the check for the cases
  // marked true.
  core::set_debug_log_enabled(false);
  // The envelope's id as text, as a number and absent, because it can end up in the orders
  // themselves.
  const std::string_view accounts[] = {R"(,"accountId":"default:ACC1")", R"(,"accountId":42)", ""};
  for (const auto& c : orders_cases()) {
    for (std::string_view account : accounts) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::string(account));
      const std::string frame = orders_frame(c, account);
      EXPECT_TRUE(parse_ws_frame(frame) == tree_path(frame));
      int envelopes = 0;
      read_frame_raw_envelopes(frame, [&](RawWsEnvelope&& raw) {
        ++envelopes;
        EXPECT_EQ(parse_orders_text(raw).has_value(), c.read_from_text);
      });
      // Guards against a frame for which the callback never ran and the check inside it was
      // skipped unseen.
      EXPECT_EQ(envelopes, 1);
    }
  }
}

// Every case read after every case with one stream's memo gives what a fresh read gives.
TEST(ParseWsFrame, OrdersReadWithTheMemoAsWithout) {
  core::set_debug_log_enabled(false);
  const std::string_view accounts[] = {R"(,"accountId":"default:ACC1")", R"(,"accountId":42)", ""};
  const auto cases = orders_cases();
  for (const auto& before : cases) {
    for (const auto& c : cases) {
      for (std::string_view account : accounts) {
        SCOPED_TRACE(std::string(before.name) + " then " + c.name + " / " + std::string(account));
        OrdersMemo memo;
        (void)parse_ws_frame(orders_frame(before, account), memo);
        const std::string frame = orders_frame(c, account);
        // The first reading with the memo meets what the frame before left in it, the second meets
        // what this same frame left.
        EXPECT_TRUE(parse_ws_frame(frame, memo) == parse_ws_frame(frame));
        EXPECT_TRUE(parse_ws_frame(frame, memo) == tree_path(frame));
      }
    }
  }
}

struct MemoChange {
  const char* name;
  std::string body;     // after the day's list
  std::string account;  // the envelope's account id
  std::size_t read;     // orders read afresh
};

TEST(ParseWsFrame, TheMemoReadsOnlyWhatChanged) {
  core::set_debug_log_enabled(false);
  auto order = [](int id, int version) {
    return R"({"orderId":)" + std::to_string(id) + R"(,"version":)" + std::to_string(version) +
           R"(,"status":"WORKING","legs":[{"price":1.5}],"quantity":100})";
  };
  auto list = [&](std::vector<std::pair<int, int>> orders, const char* gap = ",") {
    std::string out = "[";
    for (std::size_t i = 0; i < orders.size(); ++i)
      out += (i ? gap : "") + order(orders[i].first, orders[i].second);
    return out + "]";
  };
  const std::string day = list({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
  // An order counts as unchanged when its own text matches, whatever its place in the list: a new
  // one on top costs 1, a removed one 0. A longer order that begins like a kept one is read
  // afresh. The same five texts under account B are all read again, because an order without its
  // own account takes the envelope's.
  const MemoChange changes[] = {
      {"the same list", day, "A", 0},
      {"one version moved on", list({{1, 1}, {2, 1}, {3, 2}, {4, 1}, {5, 1}}), "A", 1},
      {"one added on top", list({{9, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}), "A", 1},
      {"first removed", list({{2, 1}, {3, 1}, {4, 1}, {5, 1}}), "A", 0},
      {"another account's same text", day, "B", 5},
      {"blanks between the orders", list({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}, " , "), "A", 0},
      {"an order that starts as one kept",
       "[" + order(1, 1).substr(0, order(1, 1).size() - 1) + R"(,"rejectReason":"x"})" + "]", "A",
       1},
      {"empty", "[]", "A", 0},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    auto frame = [](const std::string& account, const std::string& body) {
      const std::string e =
          R"({"type":"ORDERS","accountId":")" + account + R"(","body":)" + body + "}";
      return std::to_string(e.size()) + "|" + e + "|";
    };
    OrdersMemo memo;
    ASSERT_TRUE(parse_ws_frame(frame("A", day), memo) == parse_ws_frame(frame("A", day)));
    // All five are new to an empty memo; without this figure a later 0 would prove little.
    EXPECT_EQ(memo.last_read(), 5u);
    const ParsedFrame got = parse_ws_frame(frame(c.account, c.body), memo);
    // The reference reading is not given the memo, so last_read() still speaks of the reading
    // before it.
    EXPECT_TRUE(got == parse_ws_frame(frame(c.account, c.body)));
    EXPECT_EQ(memo.last_read(), c.read);
  }
}

// A list the memo cannot read (a repeated key goes to the tree path) leaves the memo as it
// was: the next list reads only what changed since the last list the memo read.
TEST(ParseWsFrame, AListTheMemoRefusesKeepsTheMemo) {
  core::set_debug_log_enabled(false);
  auto frame = [](const std::string& body) {
    const std::string e = R"({"type":"ORDERS","accountId":"A","body":)" + body + "}";
    return std::to_string(e.size()) + "|" + e + "|";
  };
  std::string day = "[";
  for (int id = 1; id <= 5; ++id)
    day +=
        (id > 1 ? "," : "") + (R"({"orderId":)" + std::to_string(id) + R"(,"status":"WORKING"})");
  // Taken before day gets its closing bracket, so that the five known orders and the sixth, which
  // repeats status, form one list.
  const std::string refused = day + R"(,{"orderId":6,"status":"WORKING","status":"FILLED"}])";
  day += "]";
  OrdersMemo memo;
  (void)parse_ws_frame(frame(day), memo);
  ASSERT_EQ(memo.last_read(), 5u);
  EXPECT_TRUE(parse_ws_frame(frame(refused), memo) == tree_path(frame(refused)));
  EXPECT_TRUE(parse_ws_frame(frame(day), memo) == tree_path(frame(day)));
  // 0 shows that the five orders were still held; a memo emptied by the refused list would read 5.
  EXPECT_EQ(memo.last_read(), 0u);
}

// Takes the first case, which the text reader accepts with the log off, and expects it to decline
// while the capture lives; parse_ws_frame must then still give the tree's result.
TEST(ParseWsFrame, OrdersGoThroughTheTreeWhileTheLogIsOn) {
  testing::DebugCapture capture;
  const std::string frame = orders_frame(orders_cases()[0], "");
  read_frame_raw_envelopes(
      frame, [](RawWsEnvelope&& raw) { EXPECT_FALSE(parse_orders_text(raw).has_value()); });
  EXPECT_TRUE(parse_ws_frame(frame) == tree_path(frame));
}

TEST(ParseWsFrame, OtherTypesAsFromTheTree) {
  core::set_debug_log_enabled(false);
  // Five parts without length prefixes, among them one without a body, one whose body repeats a
  // key and an ORDERS envelope in array form.
  const std::string frame =
      R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":1.5}]}|)"
      R"({"type":"POSITIONS","accountId":"A","body":[{"quantity":1}]}|{"type":"NEWS"}|)"
      R"(["ORDERS","A",[{"orderId":1}]]|{"type":"NEWS","body":{"b":1,"a":2,"a":3}})";
  const ParsedFrame got = parse_ws_frame(frame);
  EXPECT_EQ(got.messages.size(), 5u);
  EXPECT_TRUE(got == tree_path(frame));
}

}  // namespace
}  // namespace morvalen::dxtrade
