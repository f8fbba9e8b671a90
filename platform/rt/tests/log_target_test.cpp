#include "platform/rt/log_target.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace morvalen::rt {
namespace {

class LogTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    sink_->set_pattern("%n %v");
    base_ = std::make_shared<spdlog::logger>("log_target_test_base", sink_);
    base_->set_level(spdlog::level::warn);
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(base_);
  }
  void TearDown() override {
    spdlog::set_default_logger(previous_);
    spdlog::drop("log_target_test::made");
    spdlog::drop("log_target_test::own");
  }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> base_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(LogTarget, AMadeTargetWritesToTheDefaultSinksAtItsLevelUnderItsName) {
  auto made = target_logger("log_target_test::made");
  EXPECT_EQ(made, target_logger("log_target_test::made"));
  EXPECT_EQ(made, spdlog::get("log_target_test::made"));
  made->info("below the level");
  made->warn("kept");
  EXPECT_EQ(sink_->last_formatted(), std::vector<std::string>{"log_target_test::made kept\n"});
}

TEST_F(LogTarget, ARegisteredLoggerServesItsName) {
  auto own = std::make_shared<spdlog::logger>("log_target_test::own");
  spdlog::register_logger(own);
  EXPECT_EQ(target_logger("log_target_test::own"), own);
}

}  // namespace
}  // namespace morvalen::rt
