#include "platform/rt/stderr_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace morvalen::rt {
namespace {

TEST(StderrLine, WritesTheTextEscapedAndBoundedAndOneLineFeed) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "\n"},
      {"[rt] plain", "[rt] plain\n"},
      {std::string("a\nb\x1b[2J\0c", 9), "a\\nb\\u001b[2J\\u0000c\n"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \\xff\n"},
      {std::string(5000, 'z'), std::string(4096, 'z') + "...[904 bytes left out]\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    stderr_line(c.in);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.out);
  }
}

TEST(StderrLine, JoinsPartsIncludingEmptyOnesAndMoreThanOneBatch) {
  ::testing::internal::CaptureStderr();
  stderr_line({"[rt] job threw: ", "boom"});
  stderr_line({});
  stderr_line({"", "a", "", "b", ""});
  stderr_line({"1", "2", "3", "4", "5", "6", "7", "8"});
  stderr_line({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
               "16", "17"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[rt] job threw: boom\n\nab\n12345678\n1234567891011121314151617\n");
}

// The parts are one text: escaped each, bounded together, whatever their number.
TEST(StderrLine, PartsAreEscapedAndBoundedAsOneText) {
  const std::string a(3000, 'a');
  const std::string b(3000, 'b');
  ::testing::internal::CaptureStderr();
  stderr_line({"[rt] job threw: ", "bad\r\nline"});
  stderr_line({a, b, "tail"});
  stderr_line_within(std::string(5000, 'c'), kNoLogTextLimit);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[rt] job threw: bad\\r\\nline\n" + a + std::string(1096, 'b') +
                "...[1908 bytes left out]\n" + std::string(5000, 'c') + "\n");
}

// Lines written by several threads at once come out whole, each on its own line.
TEST(StderrLine, LinesOfConcurrentThreadsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLines = 100;
  const std::string body(2000, 'x');
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &body] {
      const std::string head = "[t" + std::to_string(t) + "] ";
      for (int i = 0; i < kLines; ++i)
        stderr_line({head, body, " ", body, " end"});
    });
  }
  for (auto& thread : threads)
    thread.join();
  const std::string out = ::testing::internal::GetCapturedStderr();
  int lines = 0;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(at, end - at);
    ASSERT_EQ(line.size(), 5u + body.size() * 2 + 1 + 4) << line.substr(0, 20);
    ASSERT_EQ(line.substr(5), body + " " + body + " end");
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace morvalen::rt
