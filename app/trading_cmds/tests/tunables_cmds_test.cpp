// The DXtrade tunables commands: values in effect, lines, and the settings file.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/trading_cmds/tests/cmds_fixture.hpp"
#include "core/dxtrade/session/tunables.hpp"
#include "testing/fake_depth/log_capture.hpp"

namespace morvalen::app::trading_cmds::test {
namespace {

using morvalen::testing::LogCapture;

// Checks that a tunable changed by command reaches three places: the process-wide dxtrade value,
// the settings in memory and the settings file. The dxtrade values outlive a single test, so the
// fixture sets all six before and after each one. Tests read the file back through saved() and
// count captured log lines to see which steps ran. Values stored directly through dxtrade stand
// for those that did not come through a command and so were never range-checked.
class TunablesTest : public CmdsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first here, and TearDown runs this whole method again, so the base
    // set-up must bear being run twice in one test.
    CmdsTest::SetUp();
    dxtrade::store_keepalive_secs(0);
    dxtrade::store_http_refresh_secs(0);
    dxtrade::store_periodic_log_secs(30);
    dxtrade::set_wire_log_enabled(false);
    dxtrade::set_reuse_http_session(true);
    dxtrade::set_reuse_tracking_id(true);
  }
  void TearDown() override {
    SetUp();  // leaves the process-wide values as the next test expects them
    CmdsTest::TearDown();
  }
  // Loads the configuration afresh from the store, so it shows what was written and not what the
  // settings hold in memory.
  core::DebugConfig saved() { return core::Morvalen2Config::load(store).debug; }
  LogCapture logs{{"morvalen2::trading_cmds"}};
};

TEST_F(TunablesTest, EachSetterTakesEffectLogsAndSavesAllSix) {
  // A value set from the environment at start-up reaches the file with the first change.
  dxtrade::store_http_refresh_secs(25);
  // Keepalive was 0 already, yet the command still saves, and that save carries the 25 stored
  // above into the file.
  EXPECT_EQ(*run(dxtrade_set_keepalive_secs(ctx, 0)), 0u);
  EXPECT_EQ(saved().dx_http_refresh_secs, 25u);

  EXPECT_EQ(*run(dxtrade_set_keepalive_secs(ctx, 15)), 15u);
  EXPECT_EQ(*run(dxtrade_set_http_refresh_secs(ctx, 30)), 30u);
  // This is 2^63 - 1, the largest interval accepted; one more is refused in the next test.
  EXPECT_EQ(*run(dxtrade_set_periodic_log_secs(ctx, 9223372036854775807ull)),
            9223372036854775807ull);
  EXPECT_TRUE(*run(dxtrade_set_wire_log(ctx, true)));
  EXPECT_FALSE(*run(dxtrade_set_reuse_http_session(ctx, false)));
  EXPECT_FALSE(*run(dxtrade_set_reuse_tracking_id(ctx, false)));

  EXPECT_EQ(dxtrade::keepalive_secs(), 15u);
  EXPECT_FALSE(dxtrade::reuse_http_session());
  const core::DebugConfig d = saved();
  EXPECT_EQ(d.dx_keepalive_secs, 15u);
  EXPECT_EQ(d.dx_http_refresh_secs, 30u);
  EXPECT_EQ(d.dx_periodic_log_secs, 9223372036854775807ull);
  EXPECT_TRUE(d.dx_wire_log_enabled);
  EXPECT_FALSE(d.dx_reuse_http_session);
  EXPECT_FALSE(d.dx_reuse_tracking_id);
  // Memory and file must agree after a successful save.
  EXPECT_EQ(state->settings.blocking_lock()->debug, d);

  for (const char* line :
       {"[diag/tunables] set keepalive_secs=15", "[diag/tunables] set http_refresh_secs=30",
        "[diag/tunables] set periodic_log_secs=9223372036854775807",
        "[diag/tunables] set wire_log_enabled=true", "[diag/tunables] set reuse_http_session=false",
        "[diag/tunables] set reuse_tracking_id=false"})
    EXPECT_EQ(logs.count(line), 1u) << line;

  auto t = *run(dxtrade_get_tunables(ctx));
  // Both texts are parsed before comparing, so key order and spacing do not matter, while the
  // largest interval must still come through without losing digits.
  EXPECT_EQ(nlohmann::json::parse(core::record_to_json_text(t)),
            nlohmann::json::parse(R"({"keepalive_secs":15,"http_refresh_secs":30,
              "periodic_log_secs":9223372036854775807,"wire_log_enabled":true,
              "reuse_http_session":false,"reuse_tracking_id":false})"));
  EXPECT_EQ(logs.count("[diag/tunables] get keepalive=15 http_refresh=30 "
                       "periodic_log=9223372036854775807 wire_log=true reuse_http=false "
                       "reuse_tracking=false"),
            1u);
}

TEST_F(TunablesTest, IntervalsTheFileCannotHoldAreRefused) {
  // The values are 2^63, the first one too large, and 2^64 - 1, the largest the type can hold.
  for (std::uint64_t v : {9223372036854775808ull, 18446744073709551615ull}) {
    EXPECT_EQ(run(dxtrade_set_keepalive_secs(ctx, v)).error(),
              "keepalive_secs must be at most 9223372036854775807 (0 switches it off)");
    EXPECT_FALSE(run(dxtrade_set_http_refresh_secs(ctx, v)));
    EXPECT_FALSE(run(dxtrade_set_periodic_log_secs(ctx, v)));
  }
  // The refusal comes before the setter, the log line and the save, so the starting values remain
  // and no file appears.
  EXPECT_EQ(dxtrade::keepalive_secs(), 0u);
  EXPECT_EQ(dxtrade::periodic_log_secs(), 30u);
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(logs.count("[diag/tunables] set"), 0u);
}

TEST_F(TunablesTest, AFailedSaveIsAnsweredAsAFailure) {
  // A file where the settings folder should be makes every save fail.
  fs::create_directories(root / "config");
  { std::ofstream(root / "config" / "morvalen2") << "not a folder"; }
  auto keepalive = run(dxtrade_set_keepalive_secs(ctx, 12));
  ASSERT_FALSE(keepalive);
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test;
  // the rest of the message depends on the system.
  EXPECT_EQ(keepalive.error().rfind("Failed to save config: Failed to create config dir: ", 0), 0u)
      << keepalive.error();
  EXPECT_NE(keepalive.error().find("; the new value is in effect until the program ends"),
            std::string::npos);
  // A second failing command, which brings the count of warnings below to 2.
  EXPECT_FALSE(run(dxtrade_set_wire_log(ctx, true)));
  EXPECT_EQ(dxtrade::keepalive_secs(), 12u);
  // The value is copied into the settings before the save and is not rolled back when that fails,
  // so a later successful save would write it.
  EXPECT_EQ(state->settings.blocking_lock()->debug.dx_keepalive_secs, 12u);
  EXPECT_EQ(logs.count("warning|morvalen2::trading_cmds|[diag/tunables] config save failed: "), 2u);
}

// An interval the settings cannot hold (as one from the environment could be) stays out of
// the record: the change that copies all six still saves, and later saves still work.
TEST_F(TunablesTest, AnIntervalTheFileCannotHoldIsNotCopiedIntoTheSettings) {
  // Bypasses the command, which would refuse this value.
  dxtrade::store_periodic_log_secs(18446744073709551615ull);
  EXPECT_TRUE(*run(dxtrade_set_wire_log(ctx, true)));
  EXPECT_EQ(dxtrade::periodic_log_secs(), 18446744073709551615ull);  // still in effect
  const core::DebugConfig d = saved();
  EXPECT_TRUE(d.dx_wire_log_enabled);
  // The settings keep their earlier 30 while the process runs with the larger value.
  EXPECT_EQ(d.dx_periodic_log_secs, 30u);
  EXPECT_EQ(state->settings.blocking_lock()->debug, d);
  EXPECT_EQ(logs.count("warning|morvalen2::trading_cmds|[diag/tunables] "
                       "periodic_log_secs=18446744073709551615 is in effect but not saved"),
            1u);
  EXPECT_EQ(logs.count("config save failed"), 0u);
  // Once the value is back in range it is copied and saved like the others.
  EXPECT_EQ(*run(dxtrade_set_periodic_log_secs(ctx, 45)), 45u);
  EXPECT_EQ(saved().dx_periodic_log_secs, 45u);
}

}  // namespace
}  // namespace morvalen::app::trading_cmds::test
