#include "core/dxtrade/session/tunables.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "core/dxtrade/session/persisted_session.hpp"

namespace morvalen::dxtrade {
namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// The debug lines written while `f` runs (they go to standard error).
template <class F>
std::string lines_of(F f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
    ++n;
  return n;
}

// Runs first in this program: the values before start-up applies the settings. A repeated run
// in the same process finds what the other tests set, so only the first run looks.
TEST(Tunables, ValuesAtProcessStart) {
  static bool ran = false;
  if (std::exchange(ran, true))
    GTEST_SKIP() << "the values at process start are there for the first run only";
  EXPECT_EQ(keepalive_secs(), kMax);
  EXPECT_EQ(http_refresh_secs(), kMax);
  EXPECT_EQ(periodic_log_secs(), 30u);
  EXPECT_TRUE(wire_log_enabled());
  EXPECT_FALSE(reuse_http_session());
  EXPECT_FALSE(reuse_tracking_id());
  EXPECT_FALSE(lock_persisted_session().slot().has_value());
}

TEST(Tunables, SettersStoreAndLog) {
  const std::string out = lines_of([] {
    set_keepalive_secs(0);
    set_keepalive_secs(kMax);
    set_http_refresh_secs(15);
    set_periodic_log_secs(30);
    set_wire_log_enabled(false);
    set_reuse_tracking_id(true);
  });
  EXPECT_NE(out.find("] [ws/diag] tunable updated: keepalive_secs=0\n"), std::string::npos);
  EXPECT_NE(out.find("] [ws/diag] tunable updated: keepalive_secs=18446744073709551615\n"),
            std::string::npos);
  EXPECT_NE(out.find("] [ws/diag] tunable updated: http_refresh_secs=15\n"), std::string::npos);
  EXPECT_NE(out.find("] [ws/diag] tunable updated: periodic_log_secs=30\n"), std::string::npos);
  EXPECT_NE(out.find("] [wire/cfg] wire_log_enabled=false\n"), std::string::npos);
  EXPECT_NE(out.find("] [ws/diag] tunable updated: reuse_tracking_id=true\n"), std::string::npos);
  EXPECT_EQ(keepalive_secs(), kMax);
  EXPECT_TRUE(interval_is_off(keepalive_secs()));
  EXPECT_TRUE(interval_is_off(0));
  EXPECT_FALSE(interval_is_off(1));
  EXPECT_EQ(http_refresh_secs(), 15u);
  EXPECT_FALSE(wire_log_enabled());
  EXPECT_TRUE(reuse_tracking_id());

  // Environment overrides: stored without a line.
  const std::string quiet = lines_of([] {
    store_keepalive_secs(7);
    store_http_refresh_secs(8);
    store_periodic_log_secs(9);
  });
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(keepalive_secs(), 7u);
  EXPECT_EQ(http_refresh_secs(), 8u);
  EXPECT_EQ(periodic_log_secs(), 9u);
  set_wire_log_enabled(true);
}

TEST(Tunables, ReuseSwitchAndSavedSession) {
  lock_persisted_session().slot() = PersistedHttpSession{"tid", "csrf", {{"a", "1"}}, "", ""};
  std::string out = lines_of([] { set_reuse_http_session(true); });
  EXPECT_NE(out.find("[ws/diag] tunable updated: reuse_http_session=true"), std::string::npos);
  EXPECT_EQ(count(out, "persisted session cleared"), 0);
  {
    auto guard = lock_persisted_session();
    ASSERT_TRUE(guard.slot().has_value());
    EXPECT_EQ(guard.slot()->tracking_id, "tid");
    EXPECT_FALSE(guard.previous_holder_failed());
  }
  out = lines_of([] { set_reuse_http_session(false); });
  EXPECT_LT(out.find("reuse_http_session=false"), out.find("[ws/diag] persisted session cleared"));
  EXPECT_FALSE(lock_persisted_session().slot().has_value());
  // Also on an empty slot.
  out = lines_of([] { set_reuse_http_session(false); });
  EXPECT_EQ(count(out, "[ws/diag] persisted session cleared\n"), 1);
}

}  // namespace
}  // namespace morvalen::dxtrade
