/*
 * Checks the path of a raw frame in three layers: split_frame_parts cuts it at '|',
 * read_frame_envelopes sorts the parts into a tracking id, envelopes and rejects, and
 * parse_ws_frame turns the envelopes into messages. Lengths in front of parts are skipped, not
 * used for cutting, so the frames here need not state true ones. The debug lines are part of what
 * is checked, in number and order, so a DebugCapture is set up before a frame is read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/dxtrade/ws/frame.hpp"
#include "core/dxtrade/ws/frame_envelopes.hpp"
#include "core/dxtrade/ws/frame_split.hpp"
#include "core/dxtrade/ws/tests/debug_capture.hpp"

namespace morvalen::dxtrade {
namespace {

using nlohmann::json;
using testing::line_matches;

// Has 36 characters including dashes. The dashes matter: 36 digits in a row are taken as a length
// instead.
const std::string kId = "0123abcd-4567-89ef-ABCD-0123456789ab";

// One frame with all it must give. The lines are the whole debug log for that frame, so an extra
// line fails the case just as a missing one does.
struct FrameCase {
  const char* name;
  std::string frame;
  std::optional<std::string> tracking_id;
  std::vector<WsEnvelope> envelopes;
  std::vector<std::string> lines;
};

std::vector<FrameCase> frame_cases() {
  // Starts like an envelope, so it takes the failed-envelope route, where the raw text is cut at
  // 300 characters.
  const std::string big_json = "{\"type\":" + std::string(5000, 'x');
  std::string umlauts;
  for (int i = 0; i < 250; ++i)
    umlauts += "\xC3\xA4";  // 250 characters, 500 bytes
  // The log counts a part's size in bytes but cuts it by characters: 500 is reported and 200
  // two-byte characters are shown. A cut at 200 bytes would leave 100 of them.
  std::string first_200;
  for (int i = 0; i < 200; ++i)
    first_200 += "\xC3\xA4";
  // Rules behind the table: lengths and empty parts are dropped without a line. The first id-like
  // part is the tracking id and a second one is reported as non-JSON. A bad part never stops the
  // ones after it. A part starting with '{' that fails is a failed envelope, which includes a
  // repeated type key. The array form holds type, account id and body, so one to three items are
  // accepted, and none or four are non-JSON.
  return {
      {"length, id and empty tail", "36|" + kId + "|", kId, {}, {}},
      {"empty frame", "", std::nullopt, {}, {}},
      {"36 digits are a length", std::string(36, '7'), std::nullopt, {}, {}},
      {"dashes anywhere",
       "0123456789abcdef0123456789abcdef----",
       "0123456789abcdef0123456789abcdef----",
       {},
       {}},
      {"second id-like part is not JSON",
       kId + "|" + kId,
       kId,
       {},
       {"[ws] Non-JSON frame part (36 chars): " + kId}},
      {"one letter", "X", std::nullopt, {}, {"[ws] Non-JSON frame part (1 chars): X"}},
      {"type only",
       R"(20|{"type":"ACCOUNTS"})",
       std::nullopt,
       {{"ACCOUNTS", nullptr, nullptr}},
       {"[ws] Got message type=ACCOUNTS accountId=null"}},
      {"string and number account ids",
       R"({"type":"A","accountId":"123","body":[1]}|{"type":"B","accountId":123})",
       std::nullopt,
       {{"A", "123", json::array({1})}, {"B", 123, nullptr}},
       {"[ws] Got message type=A accountId=\"123\"", "[ws] Got message type=B accountId=123"}},
      {"bad envelopes between good ones",
       R"({"type":"A"}|{"accountId":1}|{"type":5}|{"type":"A","type":"B"}|{"type":"C"})",
       std::nullopt,
       {{"A", nullptr, nullptr}, {"C", nullptr, nullptr}},
       {"[ws] Got message type=A accountId=null",
        "[ws] Failed to parse envelope: {err} | raw: {\"accountId\":1}",
        "[ws] Failed to parse envelope: {err} | raw: {\"type\":5}",
        "[ws] Failed to parse envelope: {err} | raw: {\"type\":\"A\",\"type\":\"B\"}",
        "[ws] Got message type=C accountId=null"}},
      {"array form",
       R"(["QUOTE",null,[{"symbol":"X"}]]|["T"]|[]|["T",1,2,3]|"str")",
       std::nullopt,
       {{"QUOTE", nullptr, json::parse(R"([{"symbol":"X"}])")}, {"T", nullptr, nullptr}},
       {"[ws] Got message type=QUOTE accountId=null", "[ws] Got message type=T accountId=null",
        "[ws] Non-JSON frame part (2 chars): []",
        "[ws] Non-JSON frame part (11 chars): [\"T\",1,2,3]",
        "[ws] Non-JSON frame part (5 chars): \"str\""}},
      {"blanks around, text after",
       " {\"type\":\"A\"} \n|{\"type\":\"A\"} x",
       std::nullopt,
       {{"A", nullptr, nullptr}},
       {"[ws] Got message type=A accountId=null",
        "[ws] Failed to parse envelope: {err} | raw: {\"type\":\"A\"} x"}},
      {"long unreadable parts are cut",
       big_json + "|" + umlauts,
       std::nullopt,
       {},
       {"[ws] Failed to parse envelope: {err} | raw: " + big_json.substr(0, 300),
        "[ws] Non-JSON frame part (500 chars): " + first_200}},
      {"several envelopes after their lengths",
       "18|" + kId + R"(|25|{"type":"Q","body":1}|25|{"type":"R","body":2}|)",
       kId,
       {{"Q", nullptr, 1}, {"R", nullptr, 2}},
       {"[ws] Got message type=Q accountId=null", "[ws] Got message type=R accountId=null"}},
      {"a '|' inside a string stays in its envelope",
       R"(40|{"type":"MESSAGE","body":{"text":"a|b \"|\" c"}}|12|{"type":"Z"})",
       std::nullopt,
       {{"MESSAGE", nullptr, json::parse(R"({"text":"a|b \"|\" c"})")}, {"Z", nullptr, nullptr}},
       {"[ws] Got message type=MESSAGE accountId=null", "[ws] Got message type=Z accountId=null"}},
      {"a '|' inside an array-form string",
       R"(["N","a|c",["x|y"]])",
       std::nullopt,
       {{"N", "a|c", json::array({"x|y"})}},
       {"[ws] Got message type=N accountId=\"a|c\""}},
      {"a '|' outside strings still splits an open value",
       R"({"type":"A",|{"type":"B"})",
       std::nullopt,
       {{"B", nullptr, nullptr}},
       {"[ws] Failed to parse envelope: {err} | raw: {\"type\":\"A\",",
        "[ws] Got message type=B accountId=null"}},
      {"an unterminated string splits as plain parts",
       R"({"type":"a|b)",
       std::nullopt,
       {},
       {"[ws] Failed to parse envelope: {err} | raw: {\"type\":\"a",
        "[ws] Non-JSON frame part (1 chars): b"}},
      {"server text cannot forge or hide log lines",
       R"({"type":"A\n[ws] forged\u001b[2J"}|x)"
       "\r\x7f"
       R"(|{"type":1,)"
       "\n}",
       std::nullopt,
       {{"A\n[ws] forged\x1b[2J", nullptr, nullptr}},
       {"[ws] Got message type=A\\n[ws] forged\\u001b[2J accountId=null",
        "[ws] Non-JSON frame part (3 chars): x\\r\\u007f",
        "[ws] Failed to parse envelope: {err} | raw: {\"type\":1,\\n}"}},
  };
}

TEST(FrameEnvelopes, Table) {
  for (const auto& c : frame_cases()) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that its log starts empty and holds no lines of the case before.
    testing::DebugCapture capture;
    std::vector<WsEnvelope> got;
    auto id = read_frame_envelopes(c.frame, [&](WsEnvelope&& e) { got.push_back(std::move(e)); });
    EXPECT_EQ(id, c.tracking_id);
    EXPECT_EQ(got, c.envelopes);
    const auto lines = capture.lines();
    // Stops the whole test on a mismatch, since the loop below reads both lists by the same index.
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(line_matches(c.lines[i], lines[i])) << lines[i];
  }
}

// The frame has a non-JSON part, a good envelope and a broken one, each of which would log a line.
// Reading must still deliver the good one.
TEST(FrameEnvelopes, NoLinesWhileTheLogIsOff) {
  testing::DebugCapture capture;
  // Has to follow the capture, whose constructor switches the log on.
  core::set_debug_log_enabled(false);
  int count = 0;
  read_frame_envelopes(R"(X|{"type":"A"}|{)", [&](WsEnvelope&&) { ++count; });
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(capture.lines().empty());
}

// The parts are views, so the frame text must stay alive while they are compared; here it sits in
// the table.
TEST(SplitFrameParts, Table) {
  struct Case {
    std::string frame;
    std::vector<std::string_view> parts;
  };
  const Case cases[] = {
      {"", {""}},
      {"|", {"", ""}},
      {"a||b|", {"a", "", "b", ""}},
      {R"(1|{"a":"|"}|2)", {"1", R"({"a":"|"})", "2"}},
      {R"({"a":"\\"}|x)", {R"({"a":"\\"})", "x"}},
      {R"( [{"a":["|"]}] tail|x)", {R"( [{"a":["|"]}] tail)", "x"}},
      {R"({"a":1|2})", {R"({"a":1)", "2}"}},
      {R"({"a":"|)", {R"({"a":")", ""}},
      {R"({"a":"x\"|\\|"}|y)", {R"({"a":"x\"|\\|"})", "y"}},
      {R"({"a":"\\"|"b":"\"}"}|y)", {R"({"a":"\\")", R"("b":"\"}"})", "y"}},
      {R"({"a":"\)", {R"({"a":"\)"}},
      {R"({"a":"\"|x)", {R"({"a":"\")", "x"}},
      {R"({"a":""}|)", {R"({"a":""})", ""}},
      {R"(["ab|cd)", {R"(["ab)", "cd"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_frame_parts(c.frame), c.parts) << c.frame;
}

TEST(ParseWsFrame, MessagesInFrameOrder) {
  testing::DebugCapture capture;
  // Mixes a handled type, an account id given as a number, a stray part and an unhandled type
  // whose text has a bar in it.
  const std::string frame = "36|" + kId +
                            R"(|90|{"type":"QUOTE","body":[{"symbol":"AAPL","bid":1.5}]}|)" +
                            R"(55|{"type":"ORDERS","accountId":7,"body":[{"quantity":1}]}|X|)" +
                            R"({"type":"NEWS","body":{"text":"up | down"}})";
  ParsedFrame got = parse_ws_frame(frame);
  // The account is the envelope's 7 as text, and the positive quantity makes the side BUY.
  core::Order order;
  order.account = "7";
  order.quantity = 1;
  order.side = "BUY";
  ParsedFrame want{
      kId,
      {msg::Quotes{{core::PriceQuote{"AAPL", 1.5, {}, {}, {}, {}}}}, msg::Orders{"7", {order}},
       msg::Unknown{"NEWS", json::parse(R"({"text":"up | down"})")}}};
  EXPECT_TRUE(got == want);
  // The ORDERS body line comes before the line for X, which shows that an envelope is turned into
  // its message before the next part is read. NEWS has no unhandled line, as that is logged on
  // conversion to events.
  EXPECT_EQ(
      capture.lines(),
      (std::vector<std::string>{
          "[ws] Got message type=QUOTE accountId=null", "[ws] Got message type=ORDERS accountId=7",
          R"([ws] ORDERS raw body: [{"quantity":1}])", "[ws] Non-JSON frame part (1 chars): X",
          "[ws] Got message type=NEWS accountId=null"}));
  EXPECT_TRUE(parse_ws_frame("") == ParsedFrame{});
  EXPECT_TRUE(parse_ws_frame("12|" + kId + "|") == (ParsedFrame{kId, {}}));
}

// A cut at the bar in the reject reason would leave two unreadable halves, and the rejection would
// be lost.
TEST(ParseWsFrame, NoticeWithBarKeepsItsRejection) {
  const std::string frame =
      R"(150|{"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parametersTO":)"
      R"({"orderStatus":"REJECTED","rejectReason":"Limit | price out of band","symbol":"GME",)"
      R"("orderCode":"C1"}}]}|)";
  ::testing::internal::CaptureStderr();
  // Parsing prints the rejection to stderr; the capture around this call keeps it out of the test
  // output and its text is not checked.
  ParsedFrame got = parse_ws_frame(frame);
  ::testing::internal::GetCapturedStderr();
  ParsedFrame want{
      std::nullopt,
      {msg::OrderRejectReasons{{core::OrderRejection{"C1", "GME", "Limit | price out of band"}}}}};
  EXPECT_TRUE(got == want);
}

}  // namespace
}  // namespace morvalen::dxtrade
