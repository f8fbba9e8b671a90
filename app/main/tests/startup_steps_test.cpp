#include <gtest/gtest.h>

#include <cstdlib>

#include "app/main/console_log.hpp"
#include "app/main/startup_steps.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "testing/fake_depth/log_capture.hpp"

namespace morvalen::app {
namespace {

TEST(StartupSteps, IntervalOverrides) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"45", 45},
      {"+45", 45},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {" 45", std::nullopt},
      {"45s", std::nullopt},
      {"-45", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++4", std::nullopt},
      {"4 5", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_interval_override(c.text), c.value) << "'" << c.text << "'";

  setenv("MORVALEN_TEST_OVERRIDE", "+45", 1);
  EXPECT_EQ(interval_override("MORVALEN_TEST_OVERRIDE"), 45u);
  setenv("MORVALEN_TEST_OVERRIDE", "\xff", 1);
  EXPECT_EQ(interval_override("MORVALEN_TEST_OVERRIDE"), std::nullopt);
  unsetenv("MORVALEN_TEST_OVERRIDE");
  EXPECT_EQ(interval_override("MORVALEN_TEST_OVERRIDE"), std::nullopt);
}

// Stored, a value the settings cannot hold would reach them with the first change of any
// tunable and make every save fail: it counts as no value, and says so.
TEST(StartupSteps, AnOverrideTheSettingsCannotStoreIsIgnoredWithAWarning) {
  morvalen::testing::LogCapture logs{{"morvalen2"}};
  core::DebugConfig d;  // periodic log 30, keep-alive and refresh off
  d.log_file = "";
  struct Case {
    const char* text;
    std::uint64_t in_effect;
    bool warned;
  } cases[] = {
      {"9223372036854775807", 9223372036854775807ull, false},
      {"9223372036854775808", 30, true},
      {"18446744073709551615", 30, true},
      {"+18446744073709551615", 30, true},
      {"18446744073709551616", 30, false},  // not a number at all: skipped silently
      {"45", 45, false},
  };
  for (const auto& c : cases) {
    setenv("DXTRADE_PERIODIC_LOG_SECS", c.text, 1);
    const std::size_t before = logs.count("warning|morvalen2|");
    apply_debug_settings(d);
    EXPECT_EQ(dxtrade::periodic_log_secs(), c.in_effect) << c.text;
    EXPECT_EQ(logs.count("warning|morvalen2|") - before, c.warned ? 1u : 0u) << c.text;
    if (c.warned) {
      EXPECT_EQ(logs.count(std::string("warning|morvalen2|[diag/env] DXTRADE_PERIODIC_LOG_SECS=") +
                           c.text +
                           " ignored: an interval above 9223372036854775807 cannot be saved "
                           "(0 switches it off)"),
                1u)
          << c.text;
    }
  }
  unsetenv("DXTRADE_PERIODIC_LOG_SECS");
  apply_debug_settings(d);
  EXPECT_EQ(dxtrade::periodic_log_secs(), 30u);
}

TEST(StartupSteps, DiagEnvLine) {
  EXPECT_EQ(diag_env_line("x86_64", std::string("2.50.6")),
            "[diag/env] os=linux arch=x86_64 family=unix webview_version=Some(\"2.50.6\")");
  EXPECT_EQ(diag_env_line("aarch64", std::nullopt),
            "[diag/env] os=linux arch=aarch64 family=unix webview_version=None");
}

TEST(StartupSteps, WebviewDataDirFollowsXdg) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  std::string saved = old_xdg ? old_xdg : "";
  setenv("HOME", "/home/trader", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(webview_data_dir(), std::filesystem::path("/data/morvalen2"));
  setenv("XDG_DATA_HOME", "relative/dir", 1);
  EXPECT_EQ(webview_data_dir(), std::filesystem::path("/home/trader/.local/share/morvalen2"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(webview_data_dir(), std::filesystem::path("/home/trader/.local/share/morvalen2"));
  if (old_xdg)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(ConsoleLog, ColourByNoColor) {
  unsetenv("NO_COLOR");
  EXPECT_TRUE(console_colour_wanted());
  setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(console_colour_wanted());
  setenv("NO_COLOR", "0", 1);
  EXPECT_FALSE(console_colour_wanted());
  unsetenv("NO_COLOR");
  EXPECT_EQ(console_level_label(2), " INFO");
  EXPECT_EQ(console_level_label(3), " WARN");
  EXPECT_EQ(console_level_label(4), "ERROR");
}

}  // namespace
}  // namespace morvalen::app
