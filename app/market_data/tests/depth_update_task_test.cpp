#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "app/market_data/depth_update_task.hpp"
#include "app/market_data/tests/task_fixture.hpp"
#include "testing/fake_depth/log_capture.hpp"

namespace morvalen::app::market_data {
namespace {

using brellix::BookOperation;
using brellix::BookSide;
using std::chrono::milliseconds;

brellix::BookLevelUpdate row(BookSide side, std::int32_t position, double price, std::int64_t size,
                             BookOperation op = BookOperation::kInsert) {
  brellix::BookLevelUpdate u;
  u.exchange = "ARCA";
  u.price = price;
  u.size = size;
  u.position = position;
  u.side = side;
  u.operation = op;
  return u;
}

struct DepthTask : TaskFixture {
  std::optional<rt::JoinHandle<void>> handle;
  std::shared_ptr<rt::Flag> link;
  void start() {
    handle.emplace(rt::spawn(
        runtime, depth_update_task(emitter, state, source.take_depth(), stop.rx, clock, link)));
    // The first tick is at once, with nothing to send.
    ASSERT_TRUE(clock->wait_ticks_taken(1, milliseconds(30'000)));
  }
  std::uint64_t book_count() { return state->order_book.blocking_lock()->update_count; }
  void applied(std::uint64_t n) {
    ASSERT_TRUE(testing::eventually([&] { return book_count() >= n; }));
  }
  // Runs `queue` while the task cannot reach the book, so what it queues waits in the channel
  // and the task takes it in one go once the book is free. The first item must come first:
  // the task waits for the book only once an item is there.
  template <class F>
  void queued_behind_the_book(F queue) {
    auto book = state->order_book.blocking_lock();
    queue();
  }
};

TEST(DepthUpdateTask, SendsOnlyAfterAChangeOrARefreshAndAtMostOncePerTick) {
  DepthTask t;
  t.start();
  // A change waits for the tick.
  t.source.push(row(BookSide::kBid, 0, 10.0, 5));
  t.source.push(row(BookSide::kAsk, 0, 10.5, 7));
  t.applied(2);
  EXPECT_EQ(t.count("depth-update"), 0u);
  t.tick_once();
  ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") == 1; }));
  auto p = t.payloads("depth-update").back();
  EXPECT_EQ(p["update_count"], 2);
  EXPECT_EQ(p["best_bid"], 10.0);
  EXPECT_EQ(p["spread"], 0.5);
  EXPECT_EQ(t.emitter->of_event("depth-update").back().target, "main");

  // A change just after a send waits for the next tick.
  t.source.push(row(BookSide::kBid, 1, 9.5, 1));
  t.applied(3);
  EXPECT_EQ(t.count("depth-update"), 1u);
  t.tick_once();
  ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") == 2; }));
  EXPECT_EQ(t.payloads("depth-update").back()["update_count"], 3);

  t.tick_once();
  EXPECT_EQ(t.count("depth-update"), 2u);

  // A refresh with an unchanged book sends the same count again.
  t.state->depth_refresh = true;
  t.tick_once();
  ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") == 3; }));
  EXPECT_EQ(t.payloads("depth-update").back()["update_count"], 3);
  EXPECT_FALSE(t.state->depth_refresh.load());

  // A delete of an absent row still counts as a change.
  t.source.push(row(BookSide::kBid, 9, 0.0, 0, BookOperation::kDelete));
  t.applied(4);
  t.tick_once();
  ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") == 4; }));
  EXPECT_EQ(t.payloads("depth-update").back()["update_count"], 4);

  t.stop.tx.send(true);
  ASSERT_TRUE(finished(*t.handle));
  EXPECT_EQ(t.count("l2-connection-status"), 0u);
}

// Between changes the task waits for no tick. The first change after a quiet spell (here the
// link coming up) goes out on the grid counted from the task's start, as if the ticker had run
// all along, and the one after it a period later.
TEST(DepthUpdateTask, AQuietBookWaitsForNoTick) {
  DepthTask t;
  t.link = std::make_shared<rt::Flag>(false);
  t.start();
  const std::size_t taken = t.clock->ticks_taken();
  t.periods(20);
  t.clock->advance(milliseconds(40));  // off the grid
  EXPECT_EQ(t.clock->ticks_taken(), taken);
  EXPECT_EQ(t.clock->waiting(), 0u);

  // The link coming up wakes it without a tick of its own.
  t.link->store(true);
  ASSERT_TRUE(testing::eventually([&] { return t.clock->waiting() == 1; }));
  t.clock->advance(milliseconds(59));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(t.count("depth-update"), 0u);
  t.clock->advance(milliseconds(1));
  ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") == 1; }));
  EXPECT_EQ(t.payloads("depth-update").back()["update_count"], 0);

  t.source.push(row(BookSide::kBid, 0, 10.0, 2));
  t.applied(1);
  ASSERT_TRUE(testing::eventually([&] { return t.clock->waiting() == 1; }));
  EXPECT_EQ(t.count("depth-update"), 1u);
  t.tick_once();
  ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") == 2; }));
  EXPECT_EQ(t.payloads("depth-update").back()["update_count"], 1);

  // So does a refresh.
  t.periods(20);
  t.state->depth_refresh = true;
  ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") == 3; }));
  EXPECT_EQ(t.payloads("depth-update").back()["update_count"], 1);
  t.stop.tx.send(true);
  ASSERT_TRUE(finished(*t.handle));
}

// While the link is down the book it left is frozen: no ladder of it goes out, whether rows
// came in just before the fall, a depth was picked or rows still came while down. When the
// link rises the ladder starts again empty. The task sends in order, so a frozen ladder would
// stand between the live one and the fresh one.
TEST(DepthUpdateTask, ALinkThatIsDownSendsNoLadder) {
  struct Case {
    const char* name;
    std::function<void(DepthTask&)> before_fall;
    std::function<void(DepthTask&)> while_down;
  };
  const std::vector<Case> cases = {
      {"rows applied just before the fall",
       [](DepthTask& t) {
         t.source.push(row(BookSide::kBid, 0, 10.40, 5));
         t.applied(3);
       },
       [](DepthTask&) {}},
      {"a depth picked while down", [](DepthTask&) {},
       [](DepthTask& t) {
         *t.state->l2_depth.blocking_lock() = 20;
         t.state->depth_refresh = true;
       }},
      {"rows taken while down", [](DepthTask&) {},
       [](DepthTask& t) {
         t.source.push(row(BookSide::kBid, 1, 10.20, 5));
         t.applied(3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DepthTask t;
    // Up from the start: the first tick sends the empty book.
    t.link = std::make_shared<rt::Flag>(true);
    t.start();
    ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") == 1; }));
    t.source.push(row(BookSide::kBid, 0, 10.25, 5));
    t.source.push(row(BookSide::kAsk, 0, 10.30, 5));
    t.applied(2);
    ASSERT_TRUE(testing::eventually([&] { return t.clock->waiting() == 1; }));
    t.tick_once();
    ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") == 2; }));
    ASSERT_EQ(t.payloads("depth-update").back()["best_bid"], 10.25);

    c.before_fall(t);
    t.link->store(false);
    c.while_down(t);
    ASSERT_TRUE(testing::eventually([&] { return t.clock->waiting() == 1; }));
    t.tick_once();
    ASSERT_TRUE(testing::eventually([&] { return !t.state->depth_refresh.load(); }));
    // A row is taken only once the task is done with the tick.
    const std::uint64_t applied = t.book_count();
    t.source.push(row(BookSide::kAsk, 5, 11.0, 1));
    t.applied(applied + 1);

    t.link->store(true);
    ASSERT_TRUE(testing::eventually([&] { return t.clock->waiting() == 1; }));
    t.tick_once();
    ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") >= 3; }));
    const auto sent = t.payloads("depth-update");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2]["update_count"], 0);
    EXPECT_TRUE(sent[2]["bids"].empty());
    EXPECT_TRUE(sent[2]["best_bid"].is_null());
    t.stop.tx.send(true);
    ASSERT_TRUE(finished(*t.handle));
  }
}

TEST(DepthUpdateTask, CarriesTheDepthTheVolumeAndTheVwap) {
  DepthTask t;
  *t.state->l2_depth.blocking_lock() = 3;
  *t.state->order_book.blocking_lock() = brellix::new_order_book("MSFT");
  *t.state->total_volume.blocking_lock() = 1500.0;
  *t.state->vwap.blocking_lock() = 10.25;
  t.start();
  for (int k = 0; k < 5; ++k) {
    t.source.push(row(BookSide::kBid, k, 10.0 - k, 1));
    t.source.push(row(BookSide::kAsk, k, 11.0 + k, 1));
  }
  t.applied(10);
  t.tick_once();
  ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") == 1; }));
  auto p = t.payloads("depth-update").back();
  EXPECT_EQ(p["bids"].size(), 3u);
  EXPECT_EQ(p["asks"].size(), 3u);
  EXPECT_EQ(p["total_volume"], 1500.0);
  EXPECT_EQ(p["vwap"], 10.25);
  EXPECT_EQ(p["symbol"], "MSFT");
  t.stop.tx.send(true);
  ASSERT_TRUE(finished(*t.handle));
}

TEST(DepthUpdateTask, StreamEndMarksNotLiveAndSendsNoFinalLadder) {
  DepthTask t;
  *t.state->l2_symbol.blocking_lock() = "ABC";
  *t.state->l2_stream_live.blocking_lock() = true;
  t.start();
  t.source.push(row(BookSide::kBid, 0, 10.0, 5));
  t.applied(1);
  t.source.end_depth();
  ASSERT_TRUE(finished(*t.handle));
  EXPECT_EQ(t.count("depth-update"), 0u);
  EXPECT_FALSE(*t.state->l2_stream_live.blocking_lock());
  auto status = t.payloads("l2-connection-status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["connected"], false);
  EXPECT_EQ(status[0]["symbol"], "ABC");
}

// A loop that throws has lost the feed as an ended stream has, and lets go of its receiver,
// so the client stops too.
TEST(DepthUpdateTask, AFailureIsReportedAsALostFeed) {
  DepthTask t;
  morvalen::testing::LogCapture logs{{"morvalen2::l2_tasks"}};
  *t.state->l2_symbol.blocking_lock() = "ABC";
  *t.state->l2_stream_live.blocking_lock() = true;
  t.emitter->throw_on("depth-update", std::make_exception_ptr(std::bad_alloc()));
  t.start();
  t.source.push(row(BookSide::kBid, 0, 10.0, 5));
  t.applied(1);
  t.tick_once();
  ASSERT_TRUE(finished(*t.handle));
  EXPECT_FALSE(*t.state->l2_stream_live.blocking_lock());
  auto status = t.payloads("l2-connection-status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["connected"], false);
  EXPECT_EQ(status[0]["symbol"], "ABC");
  EXPECT_FALSE(t.source.push(row(BookSide::kBid, 1, 9.0, 5)));
  EXPECT_EQ(logs.count("error|morvalen2::l2_tasks|L2 depth background task failed: std::bad_alloc"),
            1u);
}

TEST(DepthUpdateTask, AFalseSignalGoesOnAndAGoneSenderStops) {
  DepthTask t;
  *t.state->l2_stream_live.blocking_lock() = true;
  t.start();
  t.stop.tx.send(false);
  t.source.push(row(BookSide::kBid, 0, 10.0, 5));
  t.applied(1);
  EXPECT_FALSE(t.handle->is_finished());
  { auto gone = std::move(t.stop.tx); }
  ASSERT_TRUE(finished(*t.handle));
  EXPECT_TRUE(*t.state->l2_stream_live.blocking_lock());
  EXPECT_EQ(t.count("l2-connection-status"), 0u);
}

TEST(DepthUpdateTask, FailedSendsAreIgnored) {
  DepthTask t;
  t.emitter->fail_with("no window");
  t.start();
  t.source.push(row(BookSide::kBid, 0, 10.0, 5));
  t.applied(1);
  t.tick_once();
  t.emitter->clear_failure();
  t.source.push(row(BookSide::kBid, 1, 9.0, 5));
  t.applied(2);
  t.tick_once();
  // The failed send may or may not have happened before the failure was cleared; the task
  // goes on either way.
  ASSERT_TRUE(testing::eventually([&] {
    return t.count("depth-update") >= 1 && t.payloads("depth-update").back()["update_count"] == 2;
  }));
  t.stop.tx.send(true);
  ASSERT_TRUE(finished(*t.handle));
}

TEST(DepthUpdateTask, RowsQueuedBeforeTheEndAreAppliedBeforeItStops) {
  DepthTask t;
  t.start();
  t.queued_behind_the_book([&] {
    for (int k = 0; k < 3; ++k)
      t.source.push(row(BookSide::kBid, k, 10.0 - k, 1));
    t.source.end_depth();
  });
  ASSERT_TRUE(finished(*t.handle));
  EXPECT_EQ(t.book_count(), 3u);
  EXPECT_EQ(t.state->order_book.blocking_lock()->bids.size(), 3u);
  EXPECT_EQ(t.count("l2-connection-status"), 1u);
}

// Rows waiting together in the channel when the link comes up: the book starts again before
// the first row taken after the rise, and no row is lost on the way.
TEST(DepthUpdateTask, ALinkRiseAmongQueuedRowsStartsTheBookAgainFirst) {
  DepthTask t;
  t.link = std::make_shared<rt::Flag>(false);
  t.start();
  for (int k = 0; k < 3; ++k)
    t.source.push(row(BookSide::kBid, k, 10.0 - k, 1));
  t.applied(3);
  t.queued_behind_the_book([&] {
    t.source.push(row(BookSide::kBid, 0, 9.5, 2));
    // The task has woken for that row and waits for the book: the rise comes after it woke.
    ASSERT_TRUE(testing::eventually([&] { return t.state->order_book.waiting() == 1; }));
    t.link->store(true);
    t.source.push(row(BookSide::kAsk, 0, 9.6, 3));
    t.source.push(row(BookSide::kAsk, 1, 9.7, 4));
  });
  ASSERT_TRUE(
      testing::eventually([&] { return t.state->order_book.blocking_lock()->asks.size() == 2; }));
  {
    auto book = t.state->order_book.blocking_lock();
    EXPECT_EQ(book->update_count, 3u);
    EXPECT_EQ(book->bids.size(), 1u);
  }
  t.tick_once();
  ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") == 1; }));
  auto p = t.payloads("depth-update").back();
  EXPECT_EQ(p["update_count"], 3);
  EXPECT_EQ(p["best_bid"], 9.5);
  t.stop.tx.send(true);
  ASSERT_TRUE(finished(*t.handle));
}

// A tick falls due while the channel is full and the source keeps it full: the ladder goes
// out after what the channel held, not after the flood.
TEST(DepthUpdateTask, SustainedInputNeverStarvesTheTick) {
  DepthTask t;
  t.start();
  const auto cap = static_cast<std::int64_t>(brellix::kDepthChannelCapacity);
  std::thread flood;
  // Joined on every way out, the task still reading, before the fixture it pushes into goes.
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable())
        thread.join();
    }
  } joined{flood};
  t.queued_behind_the_book([&] {
    for (std::int64_t k = 0; k < cap; ++k)
      t.source.push(row(BookSide::kBid, static_cast<std::int32_t>(k % 10), 10.0, k + 1));
    t.clock->advance(milliseconds(100));
    flood = std::thread([&] {
      for (std::int64_t k = cap; k < 20 * cap; ++k)
        if (!t.source.push(row(BookSide::kBid, static_cast<std::int32_t>(k % 10), 10.0, k + 1)))
          return;
    });
  });
  ASSERT_TRUE(testing::eventually([&] { return t.count("depth-update") == 1; }));
  EXPECT_EQ(t.payloads("depth-update")[0]["update_count"], cap);
  flood.join();
  t.applied(static_cast<std::uint64_t>(20 * cap));
  t.stop.tx.send(true);
  ASSERT_TRUE(finished(*t.handle));
}

}  // namespace
}  // namespace morvalen::app::market_data
