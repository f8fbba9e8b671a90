#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <optional>
#include <string>

#include "core/settings/detail/toml_screen.hpp"
#include "core/settings/settings_reader.hpp"

namespace morvalen::core {
namespace {

// Inputs that stopped the program inside the TOML library read as a parse failure.
TEST(SettingsScreen, InputsThatTripTheLibraryFailToParse) {
  const std::string cases[] = {
      std::string("[\x1b", 2),
      "[}",
      std::string("[\0", 2),
      "\xc3\xa9",          // a letter outside a string
      "a = [\n  },\n]\n",  // a closing brace where an array value belongs
      "a = [1, }]\n",
      "[\n",
      "[[ }]]\n",
      "[ \r5",  // a carriage return alone
      "d = 1979-05-27T+7:32:00\n",
      "a= [0,+22,[0,+2\"\xef\xb4\xbf",  // a quote after a number, then a letter
      "a = 1\"\xc3\xa9\"\n",
      "[  \"\"\" = = '|\\\xef\xbb\xaf=2",  // a multi-line string as a table name
      "\"\"\"k\"\"\" = 1\n",
      "a = \"\"\" [A\"[m\\\n\n\t\t\xc3\xa9\n c\xc3\xa9\"",  // a letter after a line-ending
                                                            // backslash
      "a = \"\\\xc3\xa9\"\n",
      "a2 =--a0=''''$_\xef\xbb\xbb\n 5{",  // a second '=' in a value
      "a = = 1\n",
      "a = x\n",
      "a = [ # note\n  }\n]\n",
      "d = [1979-05-2]\n",
      "t = 07:32\n",
      "d = 1979-05-27T07:32:00+01\n",
      "k = 1 \x7f\n",
      "k = \"tab\tok but bell \x07\"\n",
      "# comment with escape \x1b[31m\n",
      "k = \"\xc3\xa9\" \xc3\xa9\n",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    auto got = parse_settings(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().rfind("TOML parse error at line ", 0), 0u) << got.error();
  }
}

// The screen lets every form of valid TOML through to the library.
TEST(SettingsScreen, ValidDocumentsPass) {
  const char* cases[] = {
      "[broker]\nbase_url = \"https://x/#[}\"  # note: caf\xc3\xa9 [} \"\n",
      "theme = 'C:\\dir\\' # literal\n[broker]\nbase_url = \"\"\n",
      "notes = \"\"\"\nline \"quoted\" \\\"\"\" \xc3\xa9\n\"\"\"\n[broker]\nbase_url = \"\"\n",
      "notes = '''a ''b'' [}'''\n[broker]\nbase_url = \"\"\n",
      "a = [\n  [1, 2],  # first\n  [\n    3,\n  ],\n  { x = 1, \"y\" = [true] },\n]\n"
      "[broker]\nbase_url = \"\"\n",
      "[ broker ]\nbase_url = \"\"\n[\t\"l2\" ]\ndepth = 12\n[[ hotkeys ]]\nkey = \"F1\"\n"
      "action = \"buy\"\n",
      "[broker]\r\nbase_url = \"\"\r\n\tx.y = 1979-05-27T07:32:00Z\r\n",
      "t = { a = { b = [ ] } }\n[broker]\nbase_url = \"\"\n",
      "d = [1979-05-27, 1979-05-27T07:32:00.5Z, 1979-05-27 07:32:00-07:00, 07:32:00.999]\n"
      "n = [1_000, 0x1f, 1e3, -5, +inf]\n[broker]\nbase_url = \"\"\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(detail::screen_toml(text), std::nullopt);
    auto doc = parse_settings(text);
    if (!doc) {
      EXPECT_EQ(doc.error().find("TOML parse error"), std::string::npos) << doc.error();
    }
  }
  const auto where = detail::screen_toml("[broker]\nbase_url = \"\"\nx = \xc3\xa9\n");
  ASSERT_TRUE(where);
  EXPECT_EQ(where->rfind("TOML parse error at line 3, column 5: ", 0), 0u) << *where;
}

// The library reads ASCII only; every value stays what it was.
TEST(SettingsScreen, NonAsciiTextReachesTheLibraryEscaped) {
  struct Case {
    const char* text;
    const char* ascii;
  };
  const Case cases[] = {
      {"a = \"caf\xc3\xa9 \xf0\x9f\x98\x80\" # \xc3\xa9t\xc3\xa9\n",
       "a = \"caf\\u00E9 \\U0001F600\" # ?t?\n"},
      {"a = 'C:\\d\"\xc3\xa9'\n", "a = \"C:\\\\d\\\"\\u00E9\"\n"},
      {"a = 'plain\\'\n", "a = 'plain\\'\n"},
      {"a = '''x''\xc3\xa9'''''\n", "a = \"\"\"x''\\u00E9''\"\"\"\n"},
      {"a = \"\"\"q\\\"\xc3\xa9\"\"\"\"\n", "a = \"\"\"q\\\"\\u00E9\"\"\"\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(detail::screen_toml(c.text), std::nullopt);
    EXPECT_EQ(detail::ascii_toml(c.text), c.ascii);
    const auto original = toml::parse(c.text);
    const auto escaped = toml::parse(detail::ascii_toml(c.text));
    EXPECT_EQ(original["a"].value<std::string>(), escaped["a"].value<std::string>());
  }
}

}  // namespace
}  // namespace morvalen::core
