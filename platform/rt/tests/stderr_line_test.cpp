#include "platform/rt/stderr_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace morvalen::rt {
namespace {

TEST(StderrLine, WritesTheTextAsItIsAndOneLineFeed) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "\n"},
      {"[rt] plain", "[rt] plain\n"},
      // Escaping is the caller's: the bytes go out unchanged.
      {std::string("a\nb\x1b[2J\0c", 9), std::string("a\nb\x1b[2J\0c\n", 10)},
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
