#include "platform/rt/log_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvalen::rt {
namespace {

TEST(LogText, EscapesEveryControlCharacterAndBadByteAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"two\nlines\r\n", "two\\nlines\\r\\n"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"\t\x1b[31mred\x7f", "\\u0009\\u001b[31mred\\u007f"},
      {"\x1f \x20", "\\u001f  "},
      {"caf\xC3\xA9 \\n", "caf\xC3\xA9 \\n"},  // UTF-8 and a written backslash stay
      {"\xE2\x82\xAC \xF0\x9F\x93\x88 \xC2\xA0", "\xE2\x82\xAC \xF0\x9F\x93\x88 \xC2\xA0"},
      // C1 controls (CSI among them) are control characters too.
      {"\xC2\x80\xC2\x9B"
       "2J\xC2\x9F",
       "\\u0080\\u009b2J\\u009f"},
      // Bytes that are not UTF-8: stray, truncated, overlong, surrogate.
      {"a\xFF"
       "b\x80",
       "a\\xffb\\x80"},
      {"\xE2\x82", "\\xe2\\x82"},
      {"\xC0\xAF", "\\xc0\\xaf"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_text(c.in), c.out) << c.out;
    std::string appended = "head ";
    append_log_text(appended, c.in);
    EXPECT_EQ(appended, "head " + c.out);
    // Escaping what was escaped changes nothing: sinks may meet text a site escaped already.
    EXPECT_EQ(log_text(c.out), c.out);
  }
}

TEST(LogText, ABoundCutsOnACharacterAndSaysHowMuchWasLeftOut) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  const Case cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abcd...[2 bytes left out]"},
      {"abcdef", 0, "...[6 bytes left out]"},
      // A character is never split: the euro sign (3 bytes) does not fit in 2.
      {"ab\xE2\x82\xAC"
       "cd",
       4, "ab...[5 bytes left out]"},
      {"ab\xE2\x82\xAC"
       "cd",
       5, "ab\xE2\x82\xAC...[2 bytes left out]"},
      // Nor an escape: "\n" needs 2 bytes of room.
      {"abc\nd", 4, "abc...[2 bytes left out]"},
      {"abc\nd", 5, "abc\\n...[1 byte left out]"},
      {"\x1b\x1b", 6, "\\u001b...[1 byte left out]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(log_text(c.in, c.limit), c.out) << c.out;

  // A 10 MB text keeps the bound's worth.
  const std::string huge(10 * 1024 * 1024, 'x');
  EXPECT_EQ(log_text(huge, kLogTextLimit), std::string(kLogTextLimit, 'x') + "...[" +
                                               std::to_string(huge.size() - kLogTextLimit) +
                                               " bytes left out]");
}

TEST(LogText, TheCutterCountsEveryPieceAfterTheBound) {
  LogTextCutter cutter(5);
  std::string out;
  auto put = [&out](std::string_view piece) { out.append(piece); };
  cutter.write("abc", put);
  cutter.write("\n", put);
  cutter.write("xyz", put);
  cutter.write("", put);
  cutter.write("1234", put);
  cutter.finish(put);
  EXPECT_EQ(cutter.left_out(), 7u);
  EXPECT_EQ(out, "abc\\n...[7 bytes left out]");
}

TEST(LogText, PlainMeansPrintableAsciiWithinTheBound) {
  EXPECT_TRUE(log_text_is_plain("", 0));
  EXPECT_TRUE(log_text_is_plain("a b~", 4));
  EXPECT_FALSE(log_text_is_plain("a b~", 3));
  EXPECT_FALSE(log_text_is_plain("a\tb", 10));
  EXPECT_FALSE(log_text_is_plain("caf\xC3\xA9", 10));
  EXPECT_FALSE(log_text_is_plain("\x7f", 10));
}

}  // namespace
}  // namespace morvalen::rt
