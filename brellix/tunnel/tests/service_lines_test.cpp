/*
 * Pins the exact bytes of the request lines, the accept or refuse decision for sample replies, and
 * the masking of secrets. The functions need no connection, so each case is a plain call with its
 * expected result.
 */
#include <gtest/gtest.h>

#include "brellix/tunnel/service_lines.hpp"

namespace brellix {
namespace {

// Whole strings are compared, so key order, spacing and the final newline all count.
TEST(ServiceLines, LinesAreCompactJsonWithEscapedTexts) {
  EXPECT_EQ(auth_line("a\"b\\c"), "{\"action\":\"auth\",\"api_key\":\"a\\\"b\\\\c\"}\n");
  EXPECT_EQ(auth_line(""), "{\"action\":\"auth\",\"api_key\":\"\"}\n");
  EXPECT_EQ(service_line("ibkr"), "{\"service\":\"ibkr\"}\n");
  EXPECT_EQ(subscribe_line("AAPL", false), "{\"action\":\"subscribe\",\"symbol\":\"AAPL\"}\n");
  EXPECT_EQ(subscribe_line("A\"B", true), "{\"action\":\"subscribe_l1\",\"symbol\":\"A\\\"B\"}\n");
  EXPECT_EQ(luld_subscribe_line("AAPL"), "{\"action\":\"subscribe_luld\",\"symbol\":\"AAPL\"}\n");
  EXPECT_EQ(set_depth_line("AAPL", 15),
            "{\"action\":\"set_depth\",\"symbol\":\"AAPL\",\"depth\":15}\n");
}

// The rows separate the two stages: a bare ok or a different case fails the quoted-word search,
// while a false flag or an error member overrules a word that was found.
TEST(ServiceLines, ReplyNeedsTheQuotedWordAndNoRefusal) {
  const struct {
    const char* reply;
    const char* word;
    bool accepted;
  } cases[] = {
      {R"({"status":"ok"})", "ok", true},
      {R"({"status":"OK"})", "ok", false},
      {"ok", "ok", false},
      {R"(not json but "ok")", "ok", true},
      {R"({"ok":false})", "ok", false},
      {R"({"status":"ok","ok":false})", "ok", false},
      {R"({"status":"ok","error":"bad key"})", "ok", false},
      {R"({"status":"connected"})", "connected", true},
      {R"({"status":"not connected"})", "connected", false},
      {R"({"status":"connected","connected":false})", "connected", false},
      {R"(["connected"])", "connected", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(reply_accepts(c.reply, c.word), c.accepted);
  }
}

TEST(ServiceLines, MaskHidesEveryOccurrence) {
  // The adjacent pair "k1k1" must give six stars, one mask for each occurrence.
  EXPECT_EQ(mask_secret("key k1 and k1k1", "k1"), "key *** and ******");
  EXPECT_EQ(mask_secret("nothing", ""), "nothing");
}

}  // namespace
}  // namespace brellix
