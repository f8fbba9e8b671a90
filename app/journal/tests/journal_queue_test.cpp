#include "app/journal/journal_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "app/journal/journal_sender.hpp"
#include "app/journal/rewritten_rows.hpp"
#include "app/journal/tests/journal_fixture.hpp"

namespace morvalen::app::journal {
namespace {

using namespace std::chrono_literals;
using testing::batch;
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

// Each held batch as "id@version" texts ("-" for none).
std::vector<std::vector<std::string>> forms(const std::deque<BatchPtr>& held) {
  std::vector<std::vector<std::string>> out;
  for (const BatchPtr& b : held) {
    out.emplace_back();
    for (const auto& o : b->orders)
      out.back().push_back(o.order_id.value_or("-") + "@" +
                           (o.version ? std::to_string(*o.version) : "-"));
  }
  return out;
}

TEST(LeaveRewrittenTo, OnlyRowsTheNewerBatchReplacesUnchangedLeaveTheWaitingOnes) {
  const core::Order newer_rows[] = {make_order("1", 1), make_order("2", 2),
                                    make_order("3", 1, "FILLED"), make_order(std::nullopt, 1),
                                    make_order("5", std::nullopt)};
  const JournalBatch newer{"A", {std::begin(newer_rows), std::end(newer_rows)}};
  struct Case {
    const char* what;
    std::string account;
    std::vector<core::Order> held;
    std::vector<std::string> left;  // what the waiting batch keeps; none: the batch goes
  };
  const Case cases[] = {
      {"the same form goes", "A", {make_order("1", 1)}, {}},
      {"an older version stays", "A", {make_order("2", 1)}, {"2@1"}},
      {"the same version in another form stays", "A", {make_order("3", 1)}, {"3@1"}},
      {"without an id every report is a row", "A", {make_order(std::nullopt, 1)}, {"-@1"}},
      {"without a version every report is a row", "A", {make_order("5", std::nullopt)}, {"5@-"}},
      {"another account's row stays", "B", {make_order("1", 1)}, {"1@1"}},
      {"an order the newer list lacks stays", "A", {make_order("9", 4)}, {"9@4"}},
      {"mixed, in order",
       "A",
       {make_order("9", 4), make_order("1", 1), make_order("2", 2), make_order("2", 1)},
       {"9@4", "2@1"}},
  };
  for (const Case& c : cases) {
    std::deque<BatchPtr> held{batch("A", {make_order("1", 1)}), batch(c.account, c.held)};
    // The first is being written: it is never touched.
    const std::size_t dropped = leave_rewritten_to(held, 1, newer);
    std::vector<std::vector<std::string>> expected{{"1@1"}};
    if (!c.left.empty())
      expected.push_back(c.left);
    EXPECT_EQ(forms(held), expected) << c.what;
    EXPECT_EQ(dropped, c.held.size() - c.left.size()) << c.what;
  }
}

// A busy day: every report is the whole list with one order moved on. Lists waiting behind
// the writer hand their unchanged rows to the newest: nothing is dropped, and what waits is
// every distinct row of those lists once.
TEST(JournalQueue, WholeListsQueuedBehindTheWriterKeepEachDistinctRowOnce) {
  JournalQueue queue({.held_rows = 250, .retry_after = 50ms, .retry_gap = 10ms});
  std::vector<core::Order> list;
  for (int i = 0; i < 100; ++i)
    list.push_back(make_order(std::to_string(i), 1));
  ::testing::internal::CaptureStderr();
  queue.push("A", list);
  const auto first = queue.next();  // being written
  std::set<std::string> sent;
  for (int change = 0; change < 20; ++change) {
    list[change % 7].version = *list[change % 7].version + 1;
    queue.push("A", list);
    for (const auto& o : list)
      sent.insert(*o.order_id + "@" + std::to_string(*o.version));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(first.batches.size(), 1u);
  queue.settle(1, std::nullopt);
  const auto work = queue.next();
  std::vector<std::string> waiting;
  for (const BatchPtr& b : work.batches)
    for (const auto& o : b->orders)
      waiting.push_back(*o.order_id + "@" + std::to_string(*o.version));
  EXPECT_EQ(std::set<std::string>(waiting.begin(), waiting.end()), sent);
  EXPECT_EQ(waiting.size(), sent.size());
  EXPECT_EQ(waiting.size(), 119u);  // 100 of the last list, 19 earlier versions
  EXPECT_EQ(queue.held_rows(), waiting.size());
  // The newest list is written whole, last.
  EXPECT_EQ(work.batches.back()->orders, list);
}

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

TEST(JournalQueue, PastTheBoundTheOldestBatchWaitingIsDroppedWithItsCount) {
  JournalQueue queue({.held_rows = 3, .retry_after = 50ms, .retry_gap = 10ms});
  ::testing::internal::CaptureStderr();
  queue.push("A", orders({"1"}));
  EXPECT_EQ(ids(queue.next()), (Ids{{"1"}}));  // being written
  for (const char* id : {"2", "3", "4", "5"})
    queue.push("A", orders({id}));  // 2, 3 and 4 wait beside the newest: at the bound
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  queue.push("A", orders({"6"}));  // 2 to 5 wait: "2" gives way, not the one being written
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[order-logger] insert error: the journal holds 3 unwritten rows\n"
            "[order-logger] dropped 1 rows that could not be written\n");

  ::testing::internal::CaptureStderr();
  queue.settle(0, "database is locked");  // "1" waits again, oldest
  queue.push("A", orders({"7", "8"}));    // "1", then "3" give way
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[order-logger] insert error: database is locked\n"
            "[order-logger] dropped 2 rows that could not be written\n");
  EXPECT_EQ(ids(queue.next()), (Ids{{"4"}, {"5"}, {"6"}, {"7", "8"}}));

  // With all of it being written, the newest still waits.
  ::testing::internal::CaptureStderr();
  queue.push("A", orders({"9"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  queue.settle(4, std::nullopt);
  EXPECT_EQ(queue.held_rows(), 1u);
  // What was dropped is not journalled: the broker's next report of it is kept.
  queue.push("A", orders({"1", "3", "4", "9"}));
  EXPECT_EQ(queue.held_rows(), 3u);
  EXPECT_EQ(ids(queue.next()), (Ids{{"9"}, {"1", "3"}}));
}

TEST(JournalQueue, TheNewestBatchWaitsHoweverLong) {
  JournalQueue queue({.held_rows = 3, .retry_after = 50ms, .retry_gap = 10ms});
  ::testing::internal::CaptureStderr();
  queue.push("A", orders({"1", "2", "3", "4", "5"}));
  EXPECT_EQ(ids(queue.next()), (Ids{{"1", "2", "3", "4", "5"}}));
  // While that is being written, the next list longer than the bound waits as well.
  queue.push("A", orders({"6", "7", "8", "9"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Once it is no longer the newest, it is past the bound.
  ::testing::internal::CaptureStderr();
  queue.push("A", orders({"10"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[order-logger] insert error: the journal holds 3 unwritten rows\n"
            "[order-logger] dropped 4 rows that could not be written\n");
  queue.settle(1, std::nullopt);
  EXPECT_EQ(queue.held_rows(), 1u);
  EXPECT_EQ(ids(queue.next()), (Ids{{"10"}}));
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
