/*
 * Feeds hand-made messages and time points into StreamStats and compares the counters and the
 * diagnostic line made from them. Since record_received_message and format_stream_stats take the
 * time as an argument, gaps of a minute are tested without waiting. The later tests cover the two
 * helpers that name things for the log: message_kind and read_error_category.
 */
#include "core/dxtrade/stream/stream_stats.hpp"

#include <gtest/gtest.h>

#include "core/debug_log/debug_log.hpp"

namespace morvalen::dxtrade {
namespace {

using namespace std::chrono_literals;

TEST(StreamStats, GapsBytesAndKinds) {
  const auto t0 = StreamClock::now();
  StreamStats s;
  s.session_start = t0;
  // A frame of three messages at t0, then single messages after growing gaps.
  record_received_message(s, MessageKind{"Orders", false}, 120, t0);
  // Zero bytes marks a further message of a frame whose size was already counted with its first
  // message.
  record_received_message(s, MessageKind{"Orders", false}, 0, t0 + 1ms);
  record_received_message(s, MessageKind{"FOO", true}, 0, t0 + 2ms);
  // A message without a kind adds to messages, bytes and gaps but not to type_counts.
  record_received_message(s, std::nullopt, 40, t0 + 2ms + 999ms);    // < 1 s
  record_received_message(s, std::nullopt, 1, t0 + 2ms + 1999ms);    // 1 s: 1-5
  record_received_message(s, std::nullopt, 1, t0 + 2ms + 6999ms);    // 5 s: 5-15
  record_received_message(s, std::nullopt, 1, t0 + 2ms + 21999ms);   // 15 s
  record_received_message(s, std::nullopt, 1, t0 + 2ms + 51999ms);   // 30 s
  record_received_message(s, std::nullopt, 1, t0 + 2ms + 111999ms);  // 60 s
  // Nine messages give eight gaps, as the first has no predecessor. Bytes are 120 + 40 + 5 × 1 =
  // 165. A gap equal to a limit falls in the higher bucket: exactly 1 s counts as 1-5.
  EXPECT_EQ(s.msgs, 9u);
  EXPECT_EQ(s.bytes, 165u);
  EXPECT_EQ(s.gaps, (std::array<std::uint64_t, 6>{3, 1, 1, 1, 1, 1}));
  EXPECT_EQ(s.type_counts, (std::map<std::string, std::uint64_t>{{"FOO", 1}, {"Orders", 2}}));

  s.pings = 2;
  s.X_sent = 4;
  s.X_fail = 1;
  s.last_X = t0 + 3s;
  // This is 114.001 s after the start, shown as 114s. The last message came at 112.001 s, giving
  // 2s, and last_X at 3 s, giving 111s after truncation. Nothing set a last send, so its age reads
  // -1s.
  const auto now = t0 + 2ms + 113999ms;
  EXPECT_EQ(format_stream_stats(s, "PERIODIC", now),
            "[ws/diag] PERIODIC session_age=114s last_recv_age=2s last_send_age=-1s "
            "last_X_age=111s msgs=9 bytes=165 pings=2 X_sent=4 X_fail=1 "
            "gaps[<1s,1-5,5-15,15-30,30-60,>60s]=[3, 1, 1, 1, 1, 1] top_types=[Orders=2,FOO=1]");
}

TEST(StreamStats, TopTypesShowEightAndUnknownTextsAreBounded) {
  StreamStats s;
  const auto t = StreamClock::now();
  s.session_start = t;
  // Each name is new, so T0 to T63 fill the 64 places and the remaining 36 are counted under
  // "other".
  for (int i = 0; i < 100; ++i)
    record_received_message(s, MessageKind{"T" + std::to_string(i), true}, 0, t);
  for (int i = 0; i < 3; ++i)
    record_received_message(s, MessageKind{"Quotes", false}, 0, t);
  // 64 names of the server's own, the rest under one entry; known kinds always by name.
  EXPECT_EQ(s.type_counts.size(), 64u + 2u);
  EXPECT_EQ(s.type_counts.at("other"), 36u);
  EXPECT_EQ(s.type_counts.at("Quotes"), 3u);
  // T5 got its own entry before the limit was reached, so it goes on counting there rather than
  // under "other".
  record_received_message(s, MessageKind{"T5", true}, 0, t);
  EXPECT_EQ(s.type_counts.at("T5"), 2u);
  const std::string line = format_stream_stats(s, "X", t);
  EXPECT_NE(line.find("top_types=[other=36,Quotes=3,T5=2,"), std::string::npos) << line;
  // Cut from "top_types=[" onwards, so that the equals signs of the earlier fields are not
  // counted.
  const auto list = line.substr(line.find("top_types=["));
  EXPECT_EQ(std::count(list.begin(), list.end(), '='), 9);  // "top_types=" and eight entries
}

// An unknown kind is the server's own text: the debug log shows it escaped.
TEST(StreamStats, UnknownKindTextsAreEscaped) {
  StreamStats s;
  const auto t = StreamClock::now();
  s.session_start = t;
  // The escape byte and the newline could otherwise act on a terminal or split the log line.
  record_received_message(s, MessageKind{"Q\x1b[2J\n", true}, 0, t);
  const std::string line = core::format_debug_line(format_stream_stats(s, "X", t));
  EXPECT_NE(line.find("top_types=[Q\\u001b[2J\\n=1]"), std::string::npos) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST(StreamStats, MessageKindNames) {
  EXPECT_EQ(message_kind(msg::Orders{}).name, "Orders");
  EXPECT_EQ(message_kind(msg::OrderRejectReasons{}).name, "OrderRejectReasons");
  EXPECT_EQ(message_kind(msg::ShortLocateDestinations{}).name, "ShortLocateDestinations");
  const DxTradeMessage quote = msg::Unknown{"QUOTE", nullptr};  // the kind views its text
  const auto unknown = message_kind(quote);
  EXPECT_EQ(unknown.name, "QUOTE");
  EXPECT_TRUE(unknown.server_text);
}

TEST(StreamStats, ReadErrorCategories) {
  using net::WsErrorKind;
  using net::WsIoKind;
  EXPECT_EQ(read_error_category({WsErrorKind::ConnectionClosed, WsIoKind::Other, ""}),
            "ConnectionClosed");
  EXPECT_EQ(read_error_category({WsErrorKind::AlreadyClosed, WsIoKind::Other, ""}),
            "AlreadyClosed");
  // Only an Io error carries its second part into the text; for the other kinds WsIoKind is
  // ignored.
  EXPECT_EQ(read_error_category({WsErrorKind::Io, WsIoKind::ConnectionReset, ""}),
            "Io/ConnectionReset");
  EXPECT_EQ(read_error_category({WsErrorKind::Protocol, WsIoKind::Other, ""}), "Protocol");
}

}  // namespace
}  // namespace morvalen::dxtrade
