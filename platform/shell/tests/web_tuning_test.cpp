/*
 * Checks how painting is chosen from the machine's render nodes, and what that choice does to the
 * environment and the page settings. The folder scan runs on temporary folders with known entries.
 * The other tests follow the real machine: they ask software_rendering(), which keeps its first
 * result for the whole process, and expect the matching outcome, so a single run covers one of the
 * two branches.
 */
#include "platform/shell/web_tuning.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_home/temp_home.hpp"

namespace morvalen::shell {
namespace {

TEST(HasRenderNode, NeedsARenderNodeNotJustACard) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"empty folder", {}, false},
      {"display card only", {"card0"}, false},
      {"render node", {"card0", "renderD128"}, true},
      {"by-path links folder only", {"by-path"}, false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir("morvalen-dri");
    for (const auto& entry : c.entries) {
      // The links folder is made as a directory, the other entries as plain files this process can
      // read and write, so the access check passes and the name decides.
      if (entry == "by-path")
        std::filesystem::create_directory(dir.path() / entry);
      else
        std::ofstream(dir.path() / entry).put('\0');
    }
    EXPECT_EQ(has_render_node(dir.path()), c.expected) << c.name;
  }
  // A folder that cannot be opened counts as having no render node; the scan must not throw.
  EXPECT_FALSE(has_render_node("/nonexistent/morvalen-dri"));
}

TEST(ChooseWebPainting, KeepsTheUsersChoice) {
  struct Case {
    const char* name;
    const char* software_value;  // what it is set to without a render node
  };
  const std::vector<Case> cases = {
      {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
      {"GDK_GL", "disable"},
  };
  for (const auto& c : cases) {
    testing::TempHome home;  // gives the variable its old value back at the end
    // "0" is a value choose_web_painting never writes, so finding it afterwards proves that the
    // user's setting was kept.
    home.set_env(c.name, "0");
    choose_web_painting();
    EXPECT_STREQ(std::getenv(c.name), "0") << c.name;

    home.set_env(c.name, std::nullopt);
    choose_web_painting();
    const char* chosen = std::getenv(c.name);
    if (software_rendering())
      EXPECT_STREQ(chosen, c.software_value) << c.name;
    else
      EXPECT_EQ(chosen, nullptr) << c.name;
  }
}

TEST(NewPageSettings, RedrawsOnlyWhatChangedInSoftware) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under with_xvfb.sh)";
  WebKitSettings* settings = new_page_settings();
  EXPECT_FALSE(webkit_settings_get_enable_page_cache(settings));
  bool damage = false;
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    // If WebKit lists no feature of this name, damage stays false and the check below fails under
    // software rendering.
    if (std::string_view(webkit_feature_get_identifier(feature)) ==
        "UseDamagingInformationForCompositing")
      damage = webkit_settings_get_feature_enabled(settings, feature);
  }
  webkit_feature_list_unref(all);
  EXPECT_EQ(damage, software_rendering());
  g_object_unref(settings);
}

}  // namespace
}  // namespace morvalen::shell
