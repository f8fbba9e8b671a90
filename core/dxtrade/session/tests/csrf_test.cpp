/*
 * Checks the text search on small pages: which token is found, and that masking changes nothing
 * but the tokens.
 */
#include "core/dxtrade/session/csrf.hpp"

#include <gtest/gtest.h>

namespace morvalen::dxtrade {
namespace {

// A missing marker, an unterminated value and an empty token all give the empty text, so a caller
// can't tell them apart. Entities and blanks come back as written, as " a&amp;b " shows.
TEST(Csrf, FindTable) {
  struct Case {
    const char* page;
    const char* token;
  };
  const Case cases[] = {
      {R"(<head><meta name="csrf" content="T-1"></head>)", "T-1"},
      {R"(<meta name="other" content="x">)", ""},
      {"", ""},
      // content before name: the next content marker after the name, wherever it is
      {R"(<meta content="A" name="csrf"><meta name="x" content="B">)", "B"},
      {R"(<meta content="A" name="csrf">)", ""},
      {R"(<meta name="csrf" content="unterminated)", ""},
      {R"(<meta name="csrf" content="">)", ""},
      {R"(<meta name="csrf" content=" a&amp;b ">)", " a&amp;b "},
      {R"(<meta name="csrf" content="1"><meta name="csrf" content="2">)", "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_csrf_token(c.page), c.token) << c.page;
}

TEST(Csrf, MaskEveryToken) {
  EXPECT_EQ(mask_csrf_tokens(R"(a<meta name="csrf" content="SECRET">b)", "<m>"),
            R"(a<meta name="csrf" content="<m>">b)");
  // Two tokens show that the search goes on after a replacement; the "plain" case below shows that
  // a page without one comes back whole.
  EXPECT_EQ(mask_csrf_tokens(R"(<x name="csrf" content="1"><y name="csrf" content="2">)", "*"),
            R"(<x name="csrf" content="*"><y name="csrf" content="*">)");
  EXPECT_EQ(mask_csrf_tokens("plain", "*"), "plain");
}

}  // namespace
}  // namespace morvalen::dxtrade
