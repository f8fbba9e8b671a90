#include <gtest/gtest.h>

#include <filesystem>

#include "app/main/exit.hpp"
#include "app/main/setup.hpp"
#include "testing/virtual_windows/virtual_windows.hpp"

namespace morvalen::app {
namespace {

TEST(Exit, JournalGetsItsShutdownAndEnds) {
  auto dir =
      std::filesystem::temp_directory_path() / ("morvalen2-exit-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto windows = std::make_shared<testing::VirtualWindows>(
      std::vector<shell::WindowSpec>{{"main", "index.html", "morvalen2", 1400, 800, 800, 400}});
  auto state = setup_app(windows, core::Morvalen2Config{});
  EXPECT_TRUE(finish_journal(*state));  // no journal running

  auto logger = journal::start_order_logger((dir / "orders.db").string());
  ASSERT_TRUE(logger) << logger.error();
  {
    auto g = state->order_log_tx.blocking_lock();
    *g = logger->sender;
  }
  journal::JournalSender kept = logger->sender;
  logger->sender = journal::JournalSender{};
  kept = journal::JournalSender{};
  EXPECT_TRUE(finish_journal(*state, std::chrono::milliseconds(2000)));
  EXPECT_TRUE(logger->wait_finished(std::chrono::milliseconds(100)));
  EXPECT_TRUE(windows->window("main")->has_handler);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace morvalen::app
