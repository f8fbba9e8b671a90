#include "platform/rt/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvalen::rt {
namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::size_t length;  // of the sequence at offset 0
};

const Case kCases[] = {
    {"ascii", "A", 1},
    {"nul", std::string(1, '\0'), 1},
    {"two bytes", "\xC3\xA9", 2},
    {"lowest two bytes", "\xC2\x80", 2},
    {"three bytes", "\xE2\x82\xAC", 3},
    {"lowest three bytes", "\xE0\xA0\x80", 3},
    {"highest below surrogates", "\xED\x9F\xBF", 3},
    {"lowest above surrogates", "\xEE\x80\x80", 3},
    {"highest bmp", "\xEF\xBF\xBF", 3},
    {"four bytes", "\xF0\x9F\x98\x80", 4},
    {"lowest four bytes", "\xF0\x90\x80\x80", 4},
    {"highest code point", "\xF4\x8F\xBF\xBF", 4},
    {"stray continuation", "\x80", 0},
    {"overlong two bytes C0", "\xC0\xAF", 0},
    {"overlong two bytes C1", "\xC1\xBF", 0},
    {"overlong three bytes", "\xE0\x9F\xBF", 0},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0},
    {"low surrogate", "\xED\xA0\x80", 0},
    {"high surrogate", "\xED\xBF\xBF", 0},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
    {"lead F5", "\xF5\x80\x80\x80", 0},
    {"lead FF", "\xFF", 0},
    {"truncated two bytes", "\xC3", 0},
    {"truncated three bytes", "\xE2\x82", 0},
    {"truncated four bytes", "\xF0\x9F\x98", 0},
    {"bad second byte", "\xC3\x41", 0},
    {"bad third byte", "\xE2\x82\x41", 0},
    {"bad fourth byte", "\xF0\x9F\x98\x41", 0},
};

TEST(Utf8, SequenceLengthTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_sequence_length(c.bytes, 0), c.length);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.length == c.bytes.size());
  }
}

TEST(Utf8, SequenceLengthAtOffsetSeesOnlyTheRestOfTheText) {
  const std::string s =
      "a\xE2\x82\xAC"
      "b\xE2\x82";
  EXPECT_EQ(utf8_sequence_length(s, 1), 3u);
  EXPECT_EQ(utf8_sequence_length(s, 4), 1u);
  EXPECT_EQ(utf8_sequence_length(s, 5), 0u);
  EXPECT_EQ(utf8_sequence_length(s, 2), 0u);
}

TEST(Utf8, WholeTexts) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain text"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("caf\xC3"));
  EXPECT_FALSE(is_valid_utf8("a\xED\xA0\x80z"));
  EXPECT_FALSE(is_valid_utf8("ok\x80"));
}

}  // namespace
}  // namespace morvalen::rt
