#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "app/dispatch/dispatch.hpp"
#include "app/dispatch/tests/call_helper.hpp"
#include "app/dispatch/window_events.hpp"
#include "testing/virtual_windows/virtual_windows.hpp"

namespace morvalen::app::dispatch {
namespace {

using test::run_call;

// The panel lines go to the console log; capture them.
class PanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text());
    static bool installed = [] {
      auto logger = std::make_shared<spdlog::logger>("morvalen2::config_cmds", sink);
      spdlog::drop("morvalen2::config_cmds");  // an earlier command may have made its own
      spdlog::register_logger(logger);
      return true;
    }();
    (void)installed;
    sink->set_pattern("%l %v");
    log_text().str("");
    app->set_window_event_handler("main", main_window_handler(app));
  }
  static std::ostringstream& log_text() {
    static std::ostringstream s;
    return s;
  }
  std::string call_ok(const char* name, const char* args) {
    auto out = run_call(dispatcher, name, args);
    EXPECT_TRUE(out.answer && *out.answer)
        << name << ": " << (out.answer ? out.answer->error() : "no answer");
    return out.answer && *out.answer ? **out.answer : "";
  }

  std::shared_ptr<testing::VirtualWindows> app = std::make_shared<testing::VirtualWindows>(
      std::vector<shell::WindowSpec>{{"main", "index.html", "morvalen2", 1400, 800, 800, 400}});
  Dispatcher dispatcher{DispatchEnv{app, nullptr, test::test_state()}};
};

TEST_F(PanelsTest, DetachedPanelBuildsOnceAndShowsAgain) {
  EXPECT_EQ(call_ok("open_detached_panel", R"({"alwaysOnTop":true})"), "null");
  EXPECT_EQ(call_ok("open_detached_panel", R"({"alwaysOnTop":true})"), "null");
  auto w = app->window("detached-panel");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->handlers_attached, 1);
  EXPECT_EQ(w->spec.page, "index.html?view=detached");
  EXPECT_EQ(w->title, "Positions & Orders");
  EXPECT_EQ(w->width, 420);
  EXPECT_EQ(w->height, 600);
  EXPECT_EQ(w->spec.min_width, 300);
  EXPECT_EQ(w->spec.min_height, 200);
  EXPECT_TRUE(w->always_on_top);

  EXPECT_EQ(call_ok("close_detached_panel", "{}"), "null");
  EXPECT_FALSE(app->window("detached-panel")->visible);
  EXPECT_TRUE(app->emissions().empty());

  EXPECT_EQ(call_ok("open_detached_panel", R"({"alwaysOnTop":false})"), "null");
  w = app->window("detached-panel");
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->always_on_top);
  EXPECT_TRUE(w->focused);
  EXPECT_EQ(w->handlers_attached, 1);
  EXPECT_TRUE(log_text().str().empty());
}

TEST_F(PanelsTest, UserCloseHidesPanelAndTellsEveryWindow) {
  call_ok("open_detached_panel", R"({"alwaysOnTop":false})");
  EXPECT_EQ(app->user_close("detached-panel"), shell::CloseDecision::Prevent);
  ASSERT_TRUE(app->window("detached-panel"));
  EXPECT_FALSE(app->window("detached-panel")->visible);
  auto e = app->emissions();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].target, "*");
  EXPECT_EQ(e[0].event, "detached-panel-closed");
  EXPECT_EQ(e[0].json, "null");
  EXPECT_FALSE(app->exit_code());
}

TEST_F(PanelsTest, LocatorLinesAndCounts) {
  EXPECT_EQ(call_ok("close_locator_panel", "{}"), "null");
  EXPECT_TRUE(log_text().str().empty());
  call_ok("open_locator_panel", R"({"alwaysOnTop":true})");
  auto w = app->window("locator-panel");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.page, "index.html?view=locator");
  EXPECT_EQ(w->title, "Short Locates");
  EXPECT_EQ(w->width, 700);
  EXPECT_EQ(w->height, 260);
  EXPECT_EQ(w->spec.min_width, 500);
  EXPECT_EQ(w->spec.min_height, 180);
  std::string text = log_text().str();
  EXPECT_NE(text.find("info [diag/locator] open_locator_panel BUILD existing_windows=1 "
                      "always_on_top=true\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("info [diag/locator] BUILD OK label=locator-panel elapsed_ms="),
            std::string::npos);

  log_text().str("");
  EXPECT_EQ(app->user_close("locator-panel"), shell::CloseDecision::Prevent);
  app->send_event("locator-panel", shell::Focused{true});
  app->send_event("locator-panel", shell::Focused{false});
  app->send_event("locator-panel", shell::ScaleFactorChanged{1.5});
  app->send_event("locator-panel", shell::ScaleFactorChanged{2.0});
  EXPECT_EQ(log_text().str(),
            "info [diag/locator] WindowEvent::CloseRequested\n"
            "info [diag/locator] WindowEvent::Focused(true)\n"
            "info [diag/locator] WindowEvent::Focused(false)\n"
            "info [diag/locator] WindowEvent::ScaleFactorChanged(1.5)\n"
            "info [diag/locator] WindowEvent::ScaleFactorChanged(2)\n");
  ASSERT_EQ(app->emissions().size(), 1u);
  EXPECT_EQ(app->emissions()[0].event, "locator-panel-closed");

  call_ok("open_detached_panel", R"({"alwaysOnTop":false})");
  log_text().str("");
  call_ok("open_locator_panel", R"({"alwaysOnTop":false})");
  EXPECT_EQ(log_text().str(),
            "info [diag/locator] open_locator_panel REUSE windows=3 always_on_top=false\n");
  EXPECT_TRUE(app->window("locator-panel")->visible);
  EXPECT_EQ(app->window("locator-panel")->handlers_attached, 1);
}

TEST_F(PanelsTest, FailuresAnswerTheWindowError) {
  app->fail_next("build", "no display");
  auto out = run_call(dispatcher, "open_locator_panel", R"({"alwaysOnTop":false})");
  ASSERT_TRUE(out.answer && !*out.answer);
  EXPECT_EQ(out.answer->error(), "no display");
  EXPECT_NE(log_text().str().find("warning [diag/locator] BUILD FAILED: no display"),
            std::string::npos)
      << log_text().str();
  EXPECT_FALSE(app->has_window("locator-panel"));
  call_ok("open_locator_panel", R"({"alwaysOnTop":false})");
  EXPECT_TRUE(app->has_window("locator-panel"));

  call_ok("close_locator_panel", "{}");
  app->fail_next("pin", "cannot pin");
  out = run_call(dispatcher, "open_locator_panel", R"({"alwaysOnTop":true})");
  ASSERT_TRUE(out.answer && !*out.answer);
  EXPECT_EQ(out.answer->error(), "cannot pin");
  EXPECT_TRUE(app->window("locator-panel")->visible);  // the show before it stays done
  EXPECT_FALSE(app->window("locator-panel")->always_on_top);

  app->fail_next("hide", "cannot hide");
  out = run_call(dispatcher, "close_locator_panel", "{}");
  ASSERT_TRUE(out.answer && !*out.answer);
  EXPECT_EQ(out.answer->error(), "cannot hide");
}

TEST_F(PanelsTest, MainWindowCloseExitsWithZeroAndSendsNothing) {
  call_ok("open_detached_panel", R"({"alwaysOnTop":false})");
  EXPECT_EQ(app->user_close("main"), shell::CloseDecision::Allow);
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_TRUE(app->emissions().empty());
}

}  // namespace
}  // namespace morvalen::app::dispatch
