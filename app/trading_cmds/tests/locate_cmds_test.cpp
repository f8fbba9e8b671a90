// The short-locate commands: broker calls, their "[diag/cmd]" lines and the read-back events.

#include <gtest/gtest.h>

#include <regex>

#include "app/trading_cmds/tests/cmds_fixture.hpp"
#include "testing/fake_depth/log_capture.hpp"

namespace morvalen::app::trading_cmds::test {
namespace {

using morvalen::testing::LogCapture;

// Drives the short-locate commands through the fixture's context and checks their answers, their
// log lines and the events sent to windows. Request, accept and decline go to the fake broker and
// are expected to emit no event, whether or not a broker is connected. The two read-back commands
// answer from the trading state instead and also send what they find as events. A test that needs
// a broker or stored records sets them up through connect() or app() before it runs a command.
class LocateTest : public CmdsTest {
 protected:
  LogCapture logs{{"morvalen2::trading_cmds"}};

  // The captured lines with the numbers after "_us=" replaced by N.
  std::vector<std::string> lines() const {
    // Timings differ from run to run, so their digits are masked and whole lines can be compared:
    // lock_us=37 and total_us=912 become lock_us=N and total_us=N. Being static, the pattern is
    // compiled once.
    static const std::regex us("_us=[0-9]+");
    std::vector<std::string> out;
    for (const auto& l : logs.lines())
      out.push_back(std::regex_replace(l, us, "_us=N"));
    return out;
  }
};

// Only the id and symbol differ between records, so a mix-up in order shows in those two fields.
core::ShortLocateRequest request(std::string id, std::string symbol) {
  core::ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = std::move(symbol);
  r.requested_quantity = 100;
  r.destination = "LOC1";
  return r;
}

TEST_F(LocateTest, BrokerCommandsWithoutBroker) {
  EXPECT_EQ(run(request_short_locate(ctx, "aapl", 100, "LOC")).error(), "Not connected");
  EXPECT_EQ(run(accept_short_locate(ctx, "L1")).error(), "Not connected");
  EXPECT_EQ(run(decline_short_locate(ctx, "L2")).error(), "Not connected");
  // The whole list is compared, so an extra or missing line fails too. Without a broker the
  // request logs a second, REJECTED line, while accept and decline log just their ENTER line.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "info|morvalen2::trading_cmds|[diag/cmd] request_short_locate ENTER "
                         "symbol=aapl qty=100 dest=LOC",
                         "warning|morvalen2::trading_cmds|[diag/cmd] request_short_locate "
                         "REJECTED: not connected",
                         "info|morvalen2::trading_cmds|[diag/cmd] accept_short_locate ENTER id=L1",
                         "info|morvalen2::trading_cmds|[diag/cmd] decline_short_locate ENTER "
                         "id=L2"}));
  EXPECT_TRUE(emitter->emissions().empty());
}

TEST_F(LocateTest, PageTextsInTheEnterLinesCannotStartLinesOfTheirOwn) {
  (void)run(request_short_locate(ctx, "a\n[diag/cmd] x", 1, "D\r\x1b[2J"));
  (void)run(accept_short_locate(ctx, "L1\n[diag/cmd] forged"));
  (void)run(decline_short_locate(ctx, std::string("L2\0\x7f", 4)));
  const std::string t = "info|morvalen2::trading_cmds|[diag/cmd] ";
  auto l = lines();
  // Three commands give four lines because the refused request writes two. A raw newline in a page
  // text that split a line would not match the exact texts below.
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], t + "request_short_locate ENTER symbol=a\\n[diag/cmd] x qty=1 "
                      "dest=D\\r\\u001b[2J");
  EXPECT_EQ(l[2], t + "accept_short_locate ENTER id=L1\\n[diag/cmd] forged");
  // The id was built with an explicit length of 4, so its zero byte is part of the string and has
  // to show up as an escape instead of cutting the text short.
  EXPECT_EQ(l[3], t + "decline_short_locate ENTER id=L2\\u0000\\u007f");
}

TEST_F(LocateTest, BrokerCommandsPassTheirValuesAndTime) {
  auto broker = connect();
  const auto refused = core::BrokerError::http("Short locate not supported");
  broker->script.accept_short_locate.then(err(refused));
  // Accept gets an error returned by the broker and decline an exception thrown from it; the two
  // must reach the page and the log in different forms.
  broker->script.decline_short_locate.then_throw("pool died");

  // The literal is split because a hex escape takes every hex digit that follows, and "e" would be
  // read as part of \x9f. The sharp s becomes two letters in upper case, so the broker sees
  // STRASSE.
  ASSERT_TRUE(run(request_short_locate(ctx,
                                       "stra\xc3\x9f"
                                       "e",
                                       -5, "")));
  EXPECT_EQ(run(accept_short_locate(ctx, "loc-a")).error(), refused.display());
  EXPECT_EQ(run(decline_short_locate(ctx, "loc-b")).error(), "Task join error: pool died");

  // The symbol is put in upper case for the broker, but the quantity -5 and the empty destination
  // arrive as given: no range check stops them on the way.
  EXPECT_EQ(broker->calls(), (std::vector<BrokerCall>{
                                 {"request_short_locate", {"STRASSE", "-5", ""}},
                                 {"accept_short_locate", {"loc-a"}},
                                 {"decline_short_locate", {"loc-b"}},
                             }));
  const std::string t = "|morvalen2::trading_cmds|[diag/cmd] ";
  // The ENTER line keeps the symbol as typed, not the upper-case form sent to the broker. A thrown
  // error has no broker_us figure, and its line carries the bare text without the "Task join
  // error" prefix of the answer.
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "info" + t +
                    "request_short_locate ENTER symbol=stra\xc3\x9f"
                    "e qty=-5 dest=",
                "info" + t + "request_short_locate OK lock_us=N broker_us=N total_us=N",
                "info" + t + "accept_short_locate ENTER id=loc-a",
                "warning" + t +
                    "accept_short_locate BROKER_ERR lock_us=N broker_us=N total_us=N "
                    "err=" +
                    refused.display(),
                "info" + t + "decline_short_locate ENTER id=loc-b",
                "warning" + t + "decline_short_locate JOIN_ERR lock_us=N total_us=N err=pool died",
            }));
  EXPECT_TRUE(emitter->emissions().empty());
}

TEST_F(LocateTest, ReadBackBeforeAnyConnection) {
  EXPECT_TRUE(run(get_short_locate_destinations(ctx))->empty());
  EXPECT_TRUE(run(get_short_locate_requests(ctx))->empty());
  auto sent = emitter->emissions();
  // An empty destination list is still sent, as "[]", but requests go out one event per record, so
  // an empty list of them sends nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (RecordingEmitter::Emission{RecordingEmitter::kAllWindows,
                                                 "short-locate-destinations", "[]"}));
  auto l = lines();
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[1],
            "info|morvalen2::trading_cmds|[diag/cmd] get_short_locate_destinations -> 0 items "
            "lock_us=N []");
  EXPECT_NE(l[2].find("[diag/emit] site=get_short_locate_destinations"), std::string::npos);
  EXPECT_EQ(l[4],
            "info|morvalen2::trading_cmds|[diag/cmd] get_short_locate_requests -> 0 items "
            "lock_us=N");
}

TEST_F(LocateTest, ReadBackSendsTheStoredRecordsInOrder) {
  app().short_locate_destinations = {"LOC1", "LOC \"2\""};
  app().short_locate_requests = {request("r1", "AAPL"), request("r2", "MSFT"),
                                 request("r3", "TSLA")};
  auto destinations = *run(get_short_locate_destinations(ctx));
  EXPECT_EQ(destinations, app().short_locate_destinations);
  EXPECT_EQ(core::value_to_json_text<core::ListKind<core::TextKind>>(destinations),
            R"(["LOC1","LOC \"2\""])");
  EXPECT_EQ(logs.count("get_short_locate_destinations -> 2 items"), 1u);
  // The log line writes the list with a space after the comma, unlike the JSON text above, so the
  // two forms are checked separately.
  EXPECT_EQ(logs.count(R"(["LOC1", "LOC \"2\""])"), 1u);

  // Drops the destinations event, leaving just what the requests command sends.
  emitter->clear();
  auto requests = *run(get_short_locate_requests(ctx));
  EXPECT_EQ(requests, app().short_locate_requests);
  auto sent = emitter->of_event("short-locate-update");
  ASSERT_EQ(sent.size(), 3u);
  // Event i must be record i of the answer, so a page that applies the events in turn ends with
  // the same order.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(sent[i].json, core::serialize_short_locate_request(requests[i]));
  EXPECT_EQ(logs.count("site=get_short_locate_requests/replay"), 3u);
  // Joining the three events must give the answer's own JSON, which shows that both paths write a
  // record identically.
  EXPECT_EQ(core::value_to_json_text<core::ListKind<core::RecordKind<core::ShortLocateRequest>>>(
                requests),
            "[" + sent[0].json + "," + sent[1].json + "," + sent[2].json + "]");
}

}  // namespace
}  // namespace morvalen::app::trading_cmds::test
