/*
 * Tests path lookup, serving, policy text and decompression for embedded page files, using a small
 * page compressed in memory. The first three tests each build a fresh Page and check what the
 * asset functions return for it. The last one needs no page and passes damaged Brotli streams
 * straight to brotli_decompress.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <array>
#include <string>
#include <vector>

#include "platform/shell/assets.hpp"

namespace morvalen::shell {
namespace {

std::vector<unsigned char> compress(const std::string& s) {
  // Goes in as the buffer's capacity and comes back as the compressed length, to which the resize
  // below trims the buffer.
  size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &size, out.data()));
  out.resize(size);
  return out;
}

struct Page {
  // Runs after the default member initialisers, so the compressed vectors are already filled when
  // files is built from them.
  Page() {
    files = {EmbeddedFile{"/assets/index-a.css", css}, EmbeddedFile{"/assets/index-b.js", js},
             EmbeddedFile{"/docs/index.html", docs}, EmbeddedFile{"/help.html", help},
             EmbeddedFile{"/index.html", html}};
    page = EmbeddedPage{files, hashes};
  }
  std::vector<unsigned char> html = compress("<!doctype html><div id=\"app\"></div>");
  std::vector<unsigned char> css = compress("body{color:red}");
  std::vector<unsigned char> js = compress("console.log(1)");
  std::vector<unsigned char> docs = compress("docs");
  std::vector<unsigned char> help = compress("help");
  std::array<std::string_view, 1> hashes{"'sha256-abc='"};
  std::vector<EmbeddedFile> files;
  EmbeddedPage page;
};

TEST(Assets, PathResolutionAndFallbacks) {
  Page p;
  // Query and fragment are dropped, /help gains .html, /docs gains /index.html, and an unmatched
  // path falls back to /index.html.
  struct Case {
    const char* request;
    const char* path;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html?view=detached", "/index.html"},
      {"/index.html?view=locator#x", "/index.html"},
      {"/assets/index-a.css", "/assets/index-a.css"},
      {"/help", "/help.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/nothing/here.png", "/index.html"},
      {"/../../etc/passwd", "/index.html"},
  };
  for (const auto& c : cases) {
    auto r = resolve_asset_path(p.page, c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(*r, c.path) << c.request;
  }
  // Without files there is no index to fall back on, so even "/" must fail.
  EmbeddedPage empty{};
  EXPECT_FALSE(resolve_asset_path(empty, "/"));
}

TEST(Assets, ServesDecompressedBytesWithTypes) {
  Page p;
  auto css = serve_asset(p.page, "/assets/index-a.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->body, "body{color:red}");
  EXPECT_EQ(css->content_type, "text/css; charset=utf-8");
  EXPECT_FALSE(css->is_html);
  auto doc = serve_asset(p.page, "/");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->is_html);
  EXPECT_EQ(doc->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-b.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/x.bin"), "application/octet-stream");
}

TEST(Assets, PolicyCarriesTheScriptHashes) {
  Page p;
  EXPECT_EQ(content_security_policy(p.page),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
            "'sha256-abc=';");
}

TEST(Assets, DamagedStreamsFail) {
  auto good = compress(std::string(100000, 'x'));
  auto truncated = std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2);
  EXPECT_FALSE(brotli_decompress(truncated));
  std::vector<unsigned char> junk{0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(junk));
  // A complete stream followed by one extra byte must fail too.
  auto trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(trailing));
  // The intact stream expands to 100000 bytes and must fail when 1000 is passed. Decoding it
  // without that argument shows that the failures above come from the damage.
  EXPECT_FALSE(brotli_decompress(good, 1000));
  auto ok = brotli_decompress(good);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 100000u);
}

}  // namespace
}  // namespace morvalen::shell
