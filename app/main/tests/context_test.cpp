#include <gtest/gtest.h>

#include <vector>

#include "app/main/context.hpp"

namespace morvalen::app {
namespace {

TEST(AppContext, MainWindowAndEmbeddedPage) {
  AppContext c = build_app_context();
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.title, "morvalen2");
  EXPECT_EQ(c.main_window.width, 1400);
  EXPECT_EQ(c.main_window.height, 800);
  EXPECT_EQ(c.main_window.min_width, 800);
  EXPECT_EQ(c.main_window.min_height, 400);
  EXPECT_FALSE(c.main_window.always_on_top);
  EXPECT_EQ(c.permitted_labels, (std::set<std::string>{"main", "detached-panel", "locator-panel"}));
  ASSERT_NE(c.page, nullptr);
  auto doc = shell::serve_asset(*c.page, "index.html?view=detached");
  ASSERT_TRUE(doc) << doc.error();
  if (doc->body.find("The page was not built") != std::string::npos)
    GTEST_SKIP() << "ui/dist was not built before this program; ./dev build builds it";
  EXPECT_TRUE(doc->is_html);
  EXPECT_NE(doc->body.find("<div id=\"app\">"), std::string::npos);
  // Every script file of the page has its hash in the policy.
  std::size_t scripts = 0;
  for (const auto& f : c.page->files)
    if (f.path.size() > 3 && f.path.substr(f.path.size() - 3) == ".js")
      ++scripts;
  EXPECT_EQ(c.page->script_hashes.size(), scripts);
  for (auto h : c.page->script_hashes) {
    EXPECT_EQ(h.substr(0, 8), "'sha256-");
    EXPECT_EQ(h.size(), 8 + 44 + 1u);
  }
}

// The mark on its tile: the tile's rounded corners are clear, its middle is not.
TEST(AppContext, WindowIconsOfThreeSizes) {
  AppContext c = build_app_context();
  std::vector<int> sizes;
  for (const auto& icon : c.icons) {
    SCOPED_TRACE(icon.size);
    sizes.push_back(icon.size);
    const auto n = static_cast<std::size_t>(icon.size);
    ASSERT_EQ(icon.rgba.size(), n * n * 4);
    auto alpha = [&](std::size_t x, std::size_t y) { return icon.rgba[(y * n + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(n - 1, n - 1), 0);
    EXPECT_EQ(alpha(n / 2, n / 2), 255);
  }
  EXPECT_EQ(sizes, (std::vector<int>{32, 128, 256}));
}

}  // namespace
}  // namespace morvalen::app
