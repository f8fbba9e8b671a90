#include "platform/rt/log_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvalen::rt {
namespace {

TEST(LogText, EscapesEveryControlCharacterAndKeepsTheRest) {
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_text(c.in), c.out) << c.out;
    std::string appended = "head ";
    append_log_text(appended, c.in);
    EXPECT_EQ(appended, "head " + c.out);
  }
}

}  // namespace
}  // namespace morvalen::rt
