#include "app/journal/journal_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/journal/journal_sender.hpp"
#include "app/journal/tests/journal_fixture.hpp"

namespace morvalen::app::journal {
namespace {

using namespace std::chrono_literals;
using testing::make_order;

// IBKR-style orders (no version), so the change filter takes part.
std::vector<core::Order> orders(std::vector<std::string> ids) {
  std::vector<core::Order> out;
  for (auto& id : ids)
    out.push_back(make_order(std::move(id), std::nullopt));
  return out;
}

// The order ids of each batch of a take.
std::vector<std::vector<std::string>> ids(const JournalQueue::Work& work) {
  std::vector<std::vector<std::string>> out;
  for (const BatchPtr& batch : work.batches) {
    out.emplace_back();
    for (const auto& order : batch->orders)
      out.back().push_back(order.order_id.value_or("-"));
  }
  return out;
}

using Ids = std::vector<std::vector<std::string>>;

TEST(JournalQueue, AFailedWriteStaysHeldAndIsTakenAgainUntilCommitted) {
  JournalQueue queue({.held_rows = 10, .retry_after = 50ms, .retry_gap = 10ms});
  queue.push("A", orders({"1"}));
  EXPECT_EQ(ids(queue.next()), (Ids{{"1"}}));
  queue.settle(0, "database is locked");
  // Nothing new arrives: the timer brings the same batch back.
  EXPECT_EQ(ids(queue.next()), (Ids{{"1"}}));
  queue.settle(0, "database is locked");
  // A new batch is taken with the held one, behind it.
  queue.push("A", orders({"2"}));
  EXPECT_EQ(ids(queue.next()), (Ids{{"1"}, {"2"}}));
  // The first is committed, the second failed: only the second stays.
  queue.settle(1, "disk I/O error");
  EXPECT_EQ(queue.held_rows(), 1u);
  // A repeat of the held form waits with it; a repeat of the committed one is journalled.
  queue.push("A", orders({"1", "2"}));
  EXPECT_EQ(queue.held_rows(), 1u);
  EXPECT_EQ(ids(queue.next()), (Ids{{"2"}}));
  queue.settle(1, std::nullopt);
  EXPECT_EQ(queue.held_rows(), 0u);
  queue.push("A", orders({"1", "2"}));
  EXPECT_EQ(queue.held_rows(), 0u);
}

TEST(JournalQueue, PastTheBoundTheOldestBatchNotBeingWrittenIsDroppedWithItsCount) {
  JournalQueue queue({.held_rows = 3, .retry_after = 50ms, .retry_gap = 10ms});
  ::testing::internal::CaptureStderr();
  queue.push("A", orders({"1"}));
  EXPECT_EQ(ids(queue.next()), (Ids{{"1"}}));  // being written
  queue.push("A", orders({"2"}));
  queue.push("A", orders({"3"}));
  queue.push("A", orders({"4"}));  // 4 rows: "2" gives way, not the one being written
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[order-logger] insert error: the journal holds 3 unwritten rows\n"
            "[order-logger] dropped 1 rows that could not be written\n");

  ::testing::internal::CaptureStderr();
  queue.settle(0, "database is locked");
  queue.push("A", orders({"5", "6"}));  // 5 rows: "1", then "3" give way
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[order-logger] insert error: database is locked\n"
            "[order-logger] dropped 2 rows that could not be written\n");
  EXPECT_EQ(ids(queue.next()), (Ids{{"4"}, {"5", "6"}}));

  // With all of it being written, a batch that does not fit is itself dropped.
  ::testing::internal::CaptureStderr();
  queue.push("A", orders({"7"}));
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[order-logger] insert error: database is locked\n"
            "[order-logger] dropped 1 rows that could not be written\n");
  queue.settle(2, std::nullopt);
  // What was dropped is not journalled: the broker's next report of it is kept.
  queue.push("A", orders({"1", "3", "4", "7"}));
  EXPECT_EQ(queue.held_rows(), 3u);
  EXPECT_EQ(ids(queue.next()), (Ids{{"1", "3", "7"}}));
}

TEST(JournalQueue, AListLongerThanTheBoundIsWrittenWhenNothingElseIsHeld) {
  JournalQueue queue({.held_rows = 3, .retry_after = 50ms, .retry_gap = 10ms});
  ::testing::internal::CaptureStderr();
  queue.push("A", orders({"1", "2", "3", "4", "5"}));
  EXPECT_EQ(ids(queue.next()), (Ids{{"1", "2", "3", "4", "5"}}));
  // While it is being written, the bound holds again for what comes next.
  queue.push("A", orders({"6"}));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[order-logger] insert error: the journal holds 3 unwritten rows\n"
            "[order-logger] dropped 1 rows that could not be written\n");
  queue.settle(1, std::nullopt);
  EXPECT_EQ(queue.held_rows(), 0u);
  queue.push("A", orders({"1", "6"}));
  EXPECT_EQ(ids(queue.next()), (Ids{{"6"}}));
}

TEST(JournalQueue, TheShutdownEndsTheWriterOnceWhatIsHeldIsWritten) {
  JournalQueue queue({.held_rows = 10, .retry_after = 50ms, .retry_gap = 10ms});
  queue.push("A", orders({"1"}));
  ASSERT_TRUE(queue.push_shutdown());
  queue.push("A", orders({"2"}));  // after the shutdown: refused
  JournalQueue::Work work = queue.next();
  EXPECT_EQ(ids(work), (Ids{{"1"}}));
  EXPECT_TRUE(work.stopping);
  queue.settle(0, "database is locked");
  EXPECT_EQ(ids(queue.next()), (Ids{{"1"}}));  // still written again
  queue.settle(1, std::nullopt);
  work = queue.next();
  EXPECT_TRUE(work.batches.empty());
  EXPECT_TRUE(work.stopping);
  EXPECT_FALSE(queue.ended());
  queue.end(true);
  EXPECT_TRUE(queue.ended());
  EXPECT_FALSE(queue.push_shutdown());
}

TEST(JournalQueue, TheLastSenderGoneStopsTheWriterAndAnEndDropsWhatIsHeld) {
  auto queue = std::make_shared<JournalQueue>(JournalLimits{.held_rows = 10});
  {
    JournalSender sender(queue);
    JournalSender copy = sender;
    sender = JournalSender{};
    copy.send("A", orders({"1", "2"}));
    EXPECT_FALSE(copy.is_closed());
  }
  JournalQueue::Work work = queue->next();
  EXPECT_EQ(ids(work), (Ids{{"1", "2"}}));
  EXPECT_TRUE(work.stopping);
  queue->settle(0, "database is locked");
  ::testing::internal::CaptureStderr();
  queue->end(true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[order-logger] insert error: database is locked\n"
            "[order-logger] dropped 2 rows that could not be written\n");
  EXPECT_EQ(queue->held_rows(), 0u);
  EXPECT_TRUE(JournalSender(queue).is_closed());
}

}  // namespace
}  // namespace morvalen::app::journal
