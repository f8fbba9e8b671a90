/*
 * Checks that both fixtures clean up after themselves, by ending them in an inner scope and
 * looking at the environment and the disk afterwards. An outer TempHome shields the rest of the
 * test run from the values set here.
 */
#include "testing/temp_home/temp_home.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(TempHome, PointsTheUsersFoldersInsideAndGivesEverythingBack) {
  TempHome outer("temp-home-outer");  // keeps the real values of the run
  // Goes through the fixture so that the probe variable is also put back when outer ends.
  outer.set_env("MORVALEN_TEMP_HOME_PROBE", "old");
  ::setenv("HOME", "/home/before", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("APPDATA", "C:/before", 1);
  fs::path root;
  {
    TempHome home("temp-home-test");
    // Copied out because the folder is checked after home is gone.
    root = home.root();
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(env("HOME"), home.home().string());
    EXPECT_EQ(env("XDG_CONFIG_HOME"), (root / "config").string());
    EXPECT_EQ(env("APPDATA"), std::nullopt);
    home.set_env("MORVALEN_TEMP_HOME_PROBE", "new");
    // The second change must not overwrite the saved "old" with "new"; the last check of this test
    // depends on that.
    home.set_env("MORVALEN_TEMP_HOME_PROBE", std::nullopt);
    EXPECT_EQ(env("MORVALEN_TEMP_HOME_PROBE"), std::nullopt);
    ::setenv("HOME", "/changed/by/the/test", 1);  // a direct change is undone too
    fs::create_directories(home.config() / "morvalen2");
    // The temporary stream closes at the end of the statement, before the folder is removed.
    std::ofstream(home.config() / "morvalen2" / "config.toml") << "x";
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(env("HOME"), "/home/before");
  // It was absent before home began, so it must be absent again, not empty.
  EXPECT_EQ(env("XDG_CONFIG_HOME"), std::nullopt);
  EXPECT_EQ(env("APPDATA"), "C:/before");
  EXPECT_EQ(env("MORVALEN_TEMP_HOME_PROBE"), "old");
}

TEST(TempDir, EachIsNewAndGoesWithItsContent) {
  fs::path a_path;
  {
    TempDir a;
    TempDir b;
    a_path = a.path();
    EXPECT_NE(a.path(), b.path());
    std::ofstream(a.path() / "file") << "x";
  }
  EXPECT_FALSE(fs::exists(a_path));
}

}  // namespace
}  // namespace morvalen::testing
