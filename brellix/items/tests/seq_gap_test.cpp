#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "brellix/items/seq_gap.hpp"

namespace brellix {
namespace {

// Captures what the `brellix::quic_client` target logs.
class SeqGapLog : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    sink_->set_pattern("%l|%n|%v");
    spdlog::drop("brellix::quic_client");
    auto logger = std::make_shared<spdlog::logger>("brellix::quic_client", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
  void TearDown() override { spdlog::drop("brellix::quic_client"); }

  std::vector<std::string> lines() {
    auto out = sink_->last_formatted();
    for (auto& l : out) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
        l.pop_back();
    }
    return out;
  }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST_F(SeqGapLog, WarnsOfAGapAndAlwaysMovesLast) {
  const struct {
    std::uint64_t last, seq;
    const char* warning;  // nullptr: none
  } cases[] = {
      {5, 9, "warning|brellix::quic_client|L2 QUIC seq gap: 3 messages missed (last=5, got=9)"},
      {5, 6, nullptr},
      {9, 4, nullptr},     // a lower number moves last back
      {7, 7, nullptr},     // a repeat
      {0, 1000, nullptr},  // the first message of a connection
      {1, 3, "warning|brellix::quic_client|L2 QUIC seq gap: 1 messages missed (last=1, got=3)"},
  };
  for (const auto& c : cases) {
    std::uint64_t last = c.last;
    const std::size_t before = lines().size();
    check_seq_gap(c.seq, last);
    EXPECT_EQ(last, c.seq);
    const auto after = lines();
    if (c.warning) {
      ASSERT_EQ(after.size(), before + 1) << c.last << " -> " << c.seq;
      EXPECT_EQ(after.back(), c.warning);
    } else {
      EXPECT_EQ(after.size(), before) << c.last << " -> " << c.seq;
    }
  }
}

TEST(SeqGap, MissedCount) {
  EXPECT_EQ(seq_gap_missed(9, 5), 3u);
  EXPECT_EQ(seq_gap_missed(6, 5), std::nullopt);
  EXPECT_EQ(seq_gap_missed(4, 9), std::nullopt);
  EXPECT_EQ(seq_gap_missed(1000, 0), std::nullopt);
  EXPECT_EQ(seq_gap_missed(std::numeric_limits<std::uint64_t>::max(), 1),
            std::numeric_limits<std::uint64_t>::max() - 2);
  // After the largest number, a lower one is no gap.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(seq_gap_missed(5, kMax), std::nullopt);
  EXPECT_EQ(seq_gap_missed(0, kMax), std::nullopt);
  EXPECT_EQ(seq_gap_missed(kMax, kMax - 1), std::nullopt);
}

}  // namespace
}  // namespace brellix
