// get_hotkeys and the diagnostic commands.

#include <gtest/gtest.h>

#include <chrono>

#include "app/trading_cmds/tests/cmds_fixture.hpp"
#include "core/settings/hotkeys_json.hpp"
#include "testing/fake_depth/log_capture.hpp"

namespace morvalen::app::trading_cmds::test {
namespace {

using morvalen::testing::LogCapture;

// Runs the hotkey and diagnostic commands to completion against the fixture's state and context,
// then compares both their answers and the text they log. Page log lines are read from captured
// stderr, while the window and ping lines are read from the log capture declared here. The capture
// is a member, so it is in place before a test body runs a command.
class DiagTest : public CmdsTest {
 protected:
  LogCapture logs{{"morvalen2::trading_cmds"}};
};

TEST_F(DiagTest, HotkeysInTheirStoredOrder) {
  state->settings.blocking_lock()->hotkeys.clear();
  EXPECT_EQ(core::hotkeys_to_json_text(*run(get_hotkeys(ctx))), "[]");
  // F2 has neither a quantity nor a price offset; the text below must still carry both keys, as
  // null.
  state->settings.blocking_lock()->hotkeys = {
      core::HotkeyBinding{"Shift+B", "buy", 100, 0.05},
      core::HotkeyBinding{"F2", "close", std::nullopt, std::nullopt}};
  EXPECT_EQ(core::hotkeys_to_json_text(*run(get_hotkeys(ctx))),
            R"([{"key":"Shift+B","action":"buy","quantity":100.0,"price_offset":0.05},)"
            R"({"key":"F2","action":"close","quantity":null,"price_offset":null}])");
}

TEST_F(DiagTest, PageLogLineIsEscaped) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run(diag_log(ctx, "")));
  ASSERT_TRUE(run(diag_log(ctx, "ok\n[diag/cmd] forged")));
  ASSERT_TRUE(run(diag_log(ctx, "\x1b[2Jcaf\xc3\xa9")));
  ASSERT_TRUE(run(diag_log(ctx, std::string(5000, 'p'))));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Newline and ESC come out as visible escapes, while the two UTF-8 bytes after "caf" pass
  // unchanged. Of the 5000 letters 4091 are kept and 909 are counted as left out; with the five
  // bytes of "[JS] " that makes 4096 before the note.
  EXPECT_EQ(err, "[JS] \n[JS] ok\\n[diag/cmd] forged\n[JS] \\u001b[2Jcaf\xc3\xa9\n[JS] " +
                     std::string(4091, 'p') + "...[909 bytes left out]\n");
}

TEST_F(DiagTest, WindowLabelAndPing) {
  ctx.window_label = "locator-panel";
  EXPECT_EQ(*run(diag_get_window_label(ctx)), "locator-panel");
  EXPECT_EQ(logs.count("info|morvalen2::trading_cmds|[diag/window] get_window_label -> "
                       "locator-panel"),
            1u);

  const auto before =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  const std::uint64_t ms = *run(diag_ping_locator(ctx, 7));
  EXPECT_GE(ms, before);
  EXPECT_LT(ms, before + 60'000);
  // Thirteen digits mean milliseconds: seconds would give ten and microseconds sixteen.
  EXPECT_EQ(std::to_string(ms).size(), 13u);
  EXPECT_EQ(logs.count("[diag/ping] from=locator-panel tick=7 backend_ms=" + std::to_string(ms)),
            1u);
}

}  // namespace
}  // namespace morvalen::app::trading_cmds::test
