/*
 * Checks URL parsing, origin comparison, redirect resolution and the masking of query values on
 * literal URLs, with no network. The cases go from one URL, through pairs of URLs, to the text of
 * a failed parse, where the parser and the masking meet. The tests share no state and can run in
 * any order.
 */
#include "platform/net/url_origin.hpp"
#include "platform/net/url_text.hpp"

#include <gtest/gtest.h>

namespace morvalen::net {
namespace {

TEST(UrlOrigin, DefaultPortsAndCase) {
  auto a = url_origin("HTTPS://Example.COM/path?q=1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "https");
  EXPECT_EQ(a->host, "example.com");
  EXPECT_EQ(a->port, 443);
  auto b = url_origin("ws://127.0.0.1:8080");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->port, 8080);
  EXPECT_FALSE(url_origin("not a url"));
  EXPECT_FALSE(url_origin("ftp://host/"));
}

TEST(UrlOrigin, SameOriginTable) {
  struct Case {
    const char* from;
    const char* to;
    bool same;
  };
  const Case cases[] = {
      {"https://h:8443/a", "https://h:8443/b?x", true},
      {"https://h/a", "https://h:443/b", true},
      {"https://h/a", "http://h/a", false},  // downgrade
      {"http://h/a", "https://h/a", false},  // another origin too
      {"https://h/a", "https://h2/a", false},
      {"https://h:1/a", "https://h:2/a", false},
      {"wss://h/a", "https://h/b", true},
  };
  for (const auto& c : cases) {
    auto f = url_origin(c.from);
    auto t = url_origin(c.to);
    // Both sides must parse, so a mistyped row stops the test instead of passing as a different
    // origin.
    ASSERT_TRUE(f && t) << c.from << " " << c.to;
    EXPECT_EQ(same_origin(*f, *t), c.same) << c.from << " -> " << c.to;
  }
}

TEST(UrlOrigin, ResolveLocationAndSplit) {
  // An absolute path replaces path and query; the bare name in the next case replaces just the
  // last segment, so /a/b with d gives /a/d.
  EXPECT_EQ(resolve_location("https://h:1/a/b?q", "/c").value(), "https://h:1/c");
  EXPECT_EQ(resolve_location("https://h:1/a/b?q", "d?e=1").value(), "https://h:1/a/d?e=1");
  EXPECT_EQ(resolve_location("https://h/a", "https://x/y").value(), "https://x/y");
  auto p = split_url("wss://h:8443/p/client/connector?X=0&Y=a%2Fb+c");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->origin.port, 8443);
  // The escape %2F and the plus come back undecoded, so the target can go out exactly as the URL
  // wrote it.
  EXPECT_EQ(p->target, "/p/client/connector?X=0&Y=a%2Fb+c");
  EXPECT_EQ(split_url("ws://h").value().target, "/");
}

}  // namespace

TEST(UrlForText, SecretQueryValuesAreMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/p", "https://h/p"},
      {"https://h/p?a=1&b=2", "https://h/p?a=1&b=2"},
      {"wss://h/depth?apiKey=s3cr3t&symbol=XYZ", "wss://h/depth?apiKey=***&symbol=XYZ"},
      {"https://h/?access_token=t&x=&PASSWORD=p#frag",
       "https://h/?access_token=***&x=&PASSWORD=***#frag"},
      {"https://h/?key", "https://h/?key"},
      {"https://h/?sig=abc&&session_id=9", "https://h/?sig=***&&session_id=***"},
  };
  for (const auto& [url, shown] : cases) {
    EXPECT_EQ(url_for_text(url), shown);
  }
  // The URL parses, but ftp has no default port here, so the error is the one for an unsupported
  // scheme and must carry the masked URL.
  auto bad = url_origin("ftp://h/?api_key=k");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().find("k\""), std::string::npos);
  EXPECT_NE(bad.error().find("api_key=***"), std::string::npos) << bad.error();
}

}  // namespace morvalen::net
