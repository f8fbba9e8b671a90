#include "app/main/exit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "app/main/console_log.hpp"
#include "platform/rt/log_target.hpp"

namespace morvalen::app {
namespace {

// The process ends with the loop's code after the journal wrote its last line, while other
// threads are still logging (also to targets they name for the first time): the loggers
// outlive them to the end.
TEST(ExitDeathTest, TheJournalStopsOnceAndLoggingThreadsDoNotCrashTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto dir =
      std::filesystem::temp_directory_path() / ("morvalen2-exit-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_EXIT(
      {
        // The console log goes nowhere: the worker below writes it as fast as it can.
        if (!std::freopen("/dev/null", "w", stdout))
          std::_Exit(91);
        install_console_log(false);
        auto state = make_backend_state(core::Morvalen2Config{});
        auto logger = journal::start_order_logger((dir / "orders.db").string());
        if (!logger)
          std::_Exit(90);
        *state->order_log_tx.blocking_lock() = logger->sender;
        *state->order_log_finished.blocking_lock() = logger->finished;
        logger->sender = journal::JournalSender{};
        std::thread([] {
          for (unsigned long i = 0;; ++i) {
            spdlog::info("worker line {}", i);
            rt::target_logger("morvalen2::exit_test_" + std::to_string(i))->info("more");
          }
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        end_process(*state, 7);
      },
      ::testing::ExitedWithCode(7), "\\[order-logger\\] shutting down");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace morvalen::app
