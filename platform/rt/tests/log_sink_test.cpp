#include "platform/rt/log_sink.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace morvalen::rt {
namespace {

// The sink it wraps formats the line: its pattern and level hold, and it sees only the
// escaped, bounded message.
TEST(SafeTextSink, HandsOnTheMessageEscapedAndBounded) {
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  ring->set_level(spdlog::level::info);
  auto safe = safe_text_sink(ring, 16);
  safe->set_pattern("<%l> %v|");
  spdlog::logger logger("safe_text_sink_test", safe);
  logger.set_level(spdlog::level::trace);
  logger.info("plain {}", 1);
  logger.warn("a\x1b[31mred\nline");
  logger.debug("below the wrapped sink's level");
  logger.error("{}", std::string(40, 'x'));
  const auto lines = ring->last_formatted();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "<info> plain 1|\n");
  EXPECT_EQ(lines[1], "<warning> a\\u001b[31mred\\n...[4 bytes left out]|\n");
  EXPECT_EQ(lines[2], "<error> " + std::string(16, 'x') + "...[24 bytes left out]|\n");
}

}  // namespace
}  // namespace morvalen::rt
