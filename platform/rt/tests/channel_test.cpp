#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/rt/bounded.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "platform/rt/thread_channel.hpp"
#include "platform/rt/ticker.hpp"
#include "platform/rt/unbounded.hpp"
#include "platform/rt/wait_any.hpp"

namespace morvalen::rt {
namespace {

using namespace std::chrono_literals;
using testing::run;

template <class Rx>
asio::awaitable<std::vector<int>> drain(Rx& rx) {
  std::vector<int> got;
  while (auto v = co_await rx.recv())
    got.push_back(*v);
  co_return got;
}

TEST(Channel, BoundedDeliversEveryBufferedItemBeforeTheEnd) {
  Runtime runtime;
  auto ch = std::make_unique<Bounded<int>>(4);
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(ch->tx.try_send(i));
  auto rx = std::move(ch->rx);
  ch.reset();  // the last sender is gone with four items buffered
  EXPECT_EQ(run(runtime, drain(rx)), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

TEST(Channel, UnboundedDeliversEveryBufferedItemBeforeTheEnd) {
  Runtime runtime;
  Receiver<int> rx;
  {
    auto [tx, r] = Unbounded<int>();
    rx = std::move(r);
    auto clone = tx;
    for (int i = 0; i < 1000; ++i)
      ASSERT_TRUE((i % 2 ? tx : clone).send(i));
  }
  auto got = run(runtime, drain(rx));
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(got[i], i);
}

TEST(Channel, ThreadChannelDrainsWhatPlainThreadsSent) {
  Runtime runtime;
  auto [tx, rx] = ThreadChannel<int>(8);
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p)
    producers.emplace_back([p, tx = tx] {
      for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(tx.send(p * 1000 + i));
    });
  { auto gone = std::move(tx); }
  auto got = run(runtime, drain(rx));
  for (auto& t : producers)
    t.join();
  ASSERT_EQ(got.size(), 300u);
  // Each producer's items keep their order.
  std::vector<int> last(3, -1);
  for (int v : got) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
  EXPECT_EQ(rx.recv_for(1ms).error(), RecvError::Closed);
}

TEST(Channel, TimedReceiveOnPlainThread) {
  auto [tx, rx] = ThreadChannel<std::string>();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(30ms).error(), RecvError::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);

  std::thread later([tx = tx] {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(tx.send("event"));
  });
  auto r = rx.recv_for(10s);
  later.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "event");

  // The end is reported as Closed, not as a time-out, once buffered items are out.
  ASSERT_TRUE(tx.send("last"));
  { auto gone = std::move(tx); }
  EXPECT_EQ(*rx.recv_for(10s), "last");
  EXPECT_EQ(rx.recv_for(10s).error(), RecvError::Closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  Runtime runtime;
  auto b = std::make_unique<Bounded<std::string>>(2);
  auto u = std::make_unique<Unbounded<std::string>>();
  auto t = std::make_unique<ThreadChannel<std::string>>(2);
  auto btx = b->tx;
  auto utx = u->tx;
  auto ttx = t->tx;
  EXPECT_FALSE(btx.is_closed());
  ASSERT_TRUE(btx.try_send("buffered"));
  b.reset();
  u.reset();
  t.reset();
  EXPECT_TRUE(btx.is_closed());
  EXPECT_TRUE(utx.is_closed());
  EXPECT_TRUE(ttx.is_closed());

  auto sent = run(runtime, [&]() -> asio::awaitable<Result<void, SendError<std::string>>> {
    co_return co_await btx.send("async");
  }());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().value, "async");  // the item comes back
  auto tried = btx.try_send("try");
  ASSERT_FALSE(tried);
  EXPECT_TRUE(tried.error().is_closed());
  EXPECT_EQ(tried.error().value, "try");
  EXPECT_EQ(utx.send("u").error().value, "u");
  EXPECT_EQ(ttx.send("t").error().value, "t");
  EXPECT_FALSE(btx.blocking_send("b"));
}

TEST(Channel, WaitingSendIsReleasedByAReceive) {
  Runtime runtime;
  auto [tx, rx] = Bounded<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  auto full = tx.try_send(2);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().is_full());

  std::atomic<bool> sent{false};
  auto sender = spawn(runtime, [&, tx = tx]() mutable -> asio::awaitable<void> {
    auto r = co_await tx.send(2);
    EXPECT_TRUE(r);
    sent = true;
  });
  // The sender parks while the channel is full.
  EXPECT_FALSE(sender.wait_for(50ms));
  EXPECT_FALSE(sent);
  EXPECT_EQ(*rx.recv_for(1s), 1);
  ASSERT_TRUE(sender.wait_for(10s));
  EXPECT_TRUE(sent);
  EXPECT_EQ(*rx.recv_for(1s), 2);
}

// A burst taken in one go: in order, no more than asked, Empty without touching the output,
// a parked sender released, and Closed only once the buffer is drained.
TEST(Channel, TakesABurstInOneGo) {
  Runtime runtime;
  auto ch = std::make_unique<Bounded<int>>(3);
  std::vector<int> got;
  EXPECT_EQ(ch->rx.try_recv_many(got, 8).error(), RecvError::Empty);
  EXPECT_TRUE(got.empty());
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(ch->tx.try_send(i));
  auto sender = spawn(runtime, [tx = ch->tx]() mutable -> asio::awaitable<bool> {
    co_return static_cast<bool>(co_await tx.send(3));
  });
  EXPECT_FALSE(sender.wait_for(30ms));  // parked: the channel is full
  auto n = ch->rx.try_recv_many(got, 2);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(got, (std::vector<int>{0, 1}));
  auto sent = sender.wait_for(10s);
  ASSERT_TRUE(sent && *sent && **sent);
  EXPECT_EQ(*ch->rx.try_recv_many(got, 0), 0u);
  auto rx = std::move(ch->rx);
  ch.reset();  // every sender gone, two items still buffered
  n = rx.try_recv_many(got, 8);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(rx.try_recv_many(got, 8).error(), RecvError::Closed);
  EXPECT_EQ(got.size(), 4u);
}

TEST(Channel, SendAllPutsABurstInOrderWaitingForRoomAsItGoes) {
  Runtime runtime;
  auto [tx, rx] = Bounded<int>(4);
  ASSERT_TRUE(tx.try_send(-1));
  auto sender = spawn(runtime, [tx = tx]() mutable -> asio::awaitable<std::size_t> {
    std::vector<int> burst{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    bool all = co_await tx.send_all(burst);
    co_return all&& burst.empty() ? 10 : 0;
  });
  // Three go in as soon as the sender runs; then it waits for room.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (rx.size() < 4u && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rx.size(), 4u);
  EXPECT_FALSE(sender.wait_for(30ms));
  { auto gone = std::move(tx); }
  auto got = run(runtime, drain(rx));
  EXPECT_EQ(got, (std::vector<int>{-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  auto sent = sender.wait_for(10s);
  ASSERT_TRUE(sent && *sent);
  EXPECT_EQ(**sent, 10u);
}

TEST(Channel, SendAllWakesAParkedReceiverAndFailsOnceTheReceiverIsGone) {
  Runtime runtime;
  auto ch = std::make_unique<Bounded<int>>(2);
  auto receiver = spawn(runtime, [rx = std::move(ch->rx)]() mutable -> asio::awaitable<int> {
    auto first = co_await rx.recv();
    co_return first ? *first : -1;  // the receiver goes with the task
  });
  EXPECT_FALSE(receiver.wait_for(30ms));
  auto sender = spawn(runtime, [tx = ch->tx]() mutable -> asio::awaitable<int> {
    std::vector<int> burst{5, 6, 7, 8, 9};
    bool all = co_await tx.send_all(burst);
    co_return all ? 1 : (burst.empty() ? 0 : 2);
  });
  auto first = receiver.wait_for(10s);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, 5);
  auto sent = sender.wait_for(10s);
  ASSERT_TRUE(sent && *sent);
  EXPECT_EQ(**sent, 0);  // refused, and the unsent rest let go
  auto later = [tx = ch->tx]() -> asio::awaitable<bool> {
    std::vector<int> more{1};
    co_return co_await tx.send_all(more);
  };
  EXPECT_FALSE(run(runtime, later()));
}

TEST(Channel, WaitingSendFailsWhenTheReceiverGoesAway) {
  Runtime runtime;
  auto ch = std::make_unique<Bounded<int>>(1);
  ASSERT_TRUE(ch->tx.try_send(1));
  auto sender = spawn(runtime, [tx = ch->tx]() mutable -> asio::awaitable<int> {
    auto r = co_await tx.send(7);
    co_return r ? -1 : r.error().value;
  });
  EXPECT_FALSE(sender.wait_for(30ms));
  ch.reset();
  auto r = sender.wait_for(10s);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, 7);
}

TEST(Channel, BlockingSendFromThreadReleasedByAsyncReceive) {
  Runtime runtime;
  auto [tx, rx] = Bounded<int>(2);
  std::thread producer([tx = tx] {
    for (int i = 0; i < 50; ++i)
      EXPECT_TRUE(tx.blocking_send(i));
  });
  { auto gone = std::move(tx); }
  auto got = run(runtime, drain(rx));
  producer.join();
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got.back(), 49);
}

TEST(Channel, ZeroCapacityIsRefused) {
  EXPECT_THROW(Bounded<int>(0), std::invalid_argument);
  EXPECT_THROW(ThreadChannel<int>(0), std::invalid_argument);
}

TEST(Channel, ManyProducersAndAConsumerUnderLoad) {
  Runtime runtime({.worker_threads = 4});
  auto [tx, rx] = Bounded<int>(3);
  std::vector<JoinHandle<void>> producers;
  for (int p = 0; p < 8; ++p)
    producers.push_back(spawn(runtime, [p, tx = tx]() mutable -> asio::awaitable<void> {
      for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(co_await tx.send(p * 1000 + i));
    }));
  { auto gone = std::move(tx); }
  auto got = run(runtime, drain(rx));
  EXPECT_EQ(got.size(), 1600u);
  for (auto& h : producers)
    EXPECT_TRUE(h.wait_for(10s));
}

TEST(WaitAny, PrefersEarlierSourcesAndTakesNothing) {
  Runtime runtime;
  run(runtime, []() -> asio::awaitable<void> {
    auto [atx, arx] = Bounded<int>(4);
    auto [btx, brx] = Unbounded<int>();
    EXPECT_TRUE(btx.send(2));
    EXPECT_EQ(co_await wait_any(arx, brx), 1u);
    EXPECT_TRUE(atx.try_send(1));
    EXPECT_EQ(co_await wait_any(arx, brx), 0u);  // both ready: the first wins
    EXPECT_EQ(*arx.try_recv(), 1);               // nothing was taken by the wait
    EXPECT_EQ(*brx.try_recv(), 2);

    // Woken by a later send from another task.
    auto h = spawn([btx = btx]() mutable -> asio::awaitable<void> {
      co_await sleep_for(10ms);
      EXPECT_TRUE(btx.send(3));
    });
    EXPECT_EQ(co_await wait_any(arx, brx), 1u);
    EXPECT_EQ(*brx.try_recv(), 3);
    EXPECT_TRUE(co_await h.join());

    // The end of a stream makes its source ready too.
    { auto gone = std::move(btx); }
    EXPECT_EQ(co_await wait_any(arx, brx), 1u);
    EXPECT_EQ(brx.try_recv().error(), RecvError::Closed);
  }());
}

TEST(WaitAny, SenderIsReadyOnceItsReceiverIsGone) {
  Runtime runtime;
  run(runtime, []() -> asio::awaitable<void> {
    auto [tx, rx] = Bounded<int>(1);
    auto [itx, irx] = Unbounded<int>();
    EXPECT_FALSE(tx.poll_ready());
    // Items flowing through the channel do not wake a producer waiting for its end.
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_EQ(*rx.try_recv(), 1);
    auto h = spawn([rx = std::move(rx)]() mutable -> asio::awaitable<void> {
      co_await sleep_for(10ms);
      auto gone = std::move(rx);
    });
    EXPECT_EQ(co_await wait_any(irx, tx), 1u);
    EXPECT_TRUE(tx.is_closed());
    EXPECT_TRUE(co_await h.join());
    EXPECT_EQ(co_await wait_any(irx, tx), 1u);  // stays ready
    EXPECT_TRUE(itx.send(1));
  }());
}

}  // namespace
}  // namespace morvalen::rt

namespace morvalen::rt {
namespace {

using namespace std::chrono_literals;

TEST(WaitAny, WokenByAPlainThreadAndLeftCleanByAbort) {
  Runtime runtime;
  auto [tx, rx] = ThreadChannel<std::string>();
  auto waiter = spawn(runtime, [&rx]() -> asio::awaitable<std::string> {
    Ticker never(co_await asio::this_coro::executor, 1h);
    co_await never.tick();
    if (co_await wait_any(never, rx) != 1)
      co_return "tick";
    auto r = rx.try_recv();
    co_return r ? *r : "nothing";
  });
  std::thread feeder([tx = tx] {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(tx.send("from a thread"));
  });
  auto r = waiter.wait_for(10s);
  feeder.join();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, "from a thread");

  // A task aborted inside wait_any leaves nothing armed: the channel still works.
  auto parked = spawn(runtime, [&rx]() -> asio::awaitable<void> { co_await wait_any(rx); });
  EXPECT_FALSE(parked.wait_for(20ms));
  parked.abort();
  EXPECT_EQ(parked.wait_for(10s)->error(), "Task join error: task was cancelled");
  ASSERT_TRUE(tx.send("after"));
  EXPECT_EQ(*rx.recv_for(1s), "after");
}

}  // namespace
}  // namespace morvalen::rt
