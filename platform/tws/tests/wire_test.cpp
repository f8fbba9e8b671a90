/*
 * Checks the byte format in both directions: fields become a length-prefixed frame, FrameBuffer
 * cuts a byte stream back into payloads, and split_fields turns a payload into fields. It also
 * pins how doubles are written as text.
 */
#include "platform/tws/wire.hpp"

#include <gtest/gtest.h>

namespace morvalen::tws {
namespace {

using namespace std::string_literals;

TEST(Wire, FrameIsBigEndianLengthThenNulTerminatedFields) {
  // The payload is 3 + 2 + 2 + 1 = 8 bytes; the empty last field is a lone NUL. The literals are
  // split because \0 followed by a digit would be read as one octal escape.
  EXPECT_EQ(encode_frame({"71", "2", "7", ""}),
            "\0\0\0\x08"
            "71\0"
            "2\0"
            "7\0"
            "\0"s);
  EXPECT_EQ(encode_frame({}), "\0\0\0\0"s);
  const std::string big(300, 'x');
  const std::string framed = encode_frame({big});
  EXPECT_EQ(framed.substr(0, 4), "\0\0\x01\x2d"s);  // 301 bytes
}

TEST(Wire, FrameBufferHandsOutWholeFramesOnly) {
  const std::string two = encode_frame({"9", "1", "5"}) + encode_frame({"15", "1", "DU1"});
  FrameBuffer fb;
  std::vector<std::string> got;
  for (char c : two) {  // byte by byte: every split point is exercised
    fb.append(&c, 1);
    // Fails only on a bad length; an incomplete frame is a success holding no value.
    auto next = fb.next();
    ASSERT_TRUE(next);
    if (*next) {
      got.push_back(**next);
    }
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            "9\0"
            "1\0"
            "5\0"s);
  EXPECT_EQ(got[1],
            "15\0"
            "1\0"
            "DU1\0"s);
  EXPECT_TRUE(fb.empty());
}

TEST(Wire, OversizedLengthIsAnError) {
  FrameBuffer fb;
  const std::string header = "\x7f\xff\xff\xff"s;
  fb.append(header.data(), header.size());
  // Refused from the four length bytes alone, which stay pending.
  auto next = fb.next();
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(),
            "a message of 2147483647 bytes, over the limit of 16777216 bytes (16 MiB)");
  EXPECT_EQ(fb.announced(), std::optional<std::size_t>(0x7fffffff));
  EXPECT_EQ(fb.pending(), 4u);
}

TEST(Wire, SplitFields) {
  auto ok = split_fields("a\0\0b\0"s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Fields{"a", "", "b"}));
  // The last field lacks its closing NUL.
  EXPECT_FALSE(split_fields("a\0b"s));
  auto none = split_fields("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Wire, DoubleText) {
  // No exponent and no padding zeros, even for 1e-7.
  const std::pair<double, const char*> cases[] = {{0.0, "0"},
                                                  {100.0, "100"},
                                                  {12.5, "12.5"},
                                                  {-0.25, "-0.25"},
                                                  {0.1, "0.1"},
                                                  {1e-7, "0.0000001"},
                                                  {123456789.125, "123456789.125"}};
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(format_double(v), text) << v;
  }
}

}  // namespace
}  // namespace morvalen::tws
