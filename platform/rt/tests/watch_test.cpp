#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/rt/bounded.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "platform/rt/ticker.hpp"
#include "platform/rt/wait_any.hpp"
#include "platform/rt/watch.hpp"

namespace morvalen::rt {
namespace {

using namespace std::chrono_literals;
using testing::run;

TEST(Watch, ReceiversSeeTheLatestValue) {
  Runtime runtime;
  auto [tx, rx] = Watch<bool>(false);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_FALSE(rx.borrow());
  auto other = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  tx.send(true);
  tx.send(false);
  tx.send(true);
  EXPECT_TRUE(rx.has_changed());
  run(runtime, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await rx.changed());  // three sends, one change seen
    EXPECT_TRUE(rx.borrow());
    EXPECT_FALSE(rx.has_changed());
    EXPECT_TRUE(other.borrow_and_update());
    EXPECT_FALSE(other.has_changed());
  }());
}

TEST(Watch, AWaiterWakesOnSend) {
  Runtime runtime;
  auto [tx, rx] = Watch<bool>(false);
  auto waiter = spawn(runtime, [rx = rx]() mutable -> asio::awaitable<bool> {
    bool changed = co_await rx.changed();
    co_return changed&& rx.borrow();
  });
  EXPECT_FALSE(waiter.wait_for(20ms));
  tx.send(true);
  auto r = waiter.wait_for(10s);
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(**r);
}

TEST(Watch, ADroppedSenderIsSeenByWaiters) {
  Runtime runtime;
  auto w = std::make_optional<Watch<bool>>(false);
  auto rx = w->rx;
  auto waiter = spawn(
      runtime, [rx = rx]() mutable -> asio::awaitable<bool> { co_return co_await rx.changed(); });
  EXPECT_FALSE(waiter.wait_for(20ms));
  w.reset();  // the sender goes without sending
  auto r = waiter.wait_for(10s);
  ASSERT_TRUE(r && *r);
  EXPECT_FALSE(**r);
  EXPECT_TRUE(rx.is_closed());
  // A value sent just before the drop is still seen first.
  auto [tx2, rx2] = Watch<bool>(false);
  tx2.send(true);
  { auto gone = std::move(tx2); }
  run(runtime, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await rx2.changed());
    EXPECT_TRUE(rx2.borrow());
    EXPECT_FALSE(co_await rx2.changed());
  }());
}

TEST(Watch, ShutdownWinsOverDataInWaitAny) {
  Runtime runtime;
  run(runtime, []() -> asio::awaitable<void> {
    auto [tx, rx] = Watch<bool>(false);
    auto [utx, urx] = Bounded<int>(4);
    Ticker ticker(co_await asio::this_coro::executor, 1h);
    co_await ticker.tick();  // the first tick is at once; the next is an hour away
    auto waker = spawn([&tx]() -> asio::awaitable<void> {
      co_await sleep_for(10ms);
      tx.send(true);
    });
    EXPECT_EQ(co_await wait_any(rx, urx, ticker), 0u);
    // Shutdown and an update both waiting: the shutdown is taken first, the update stays.
    EXPECT_TRUE(utx.try_send(1));
    EXPECT_EQ(co_await wait_any(rx, urx, ticker), 0u);
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_TRUE(rx.borrow());
    EXPECT_EQ(co_await wait_any(rx, urx, ticker), 1u);
    EXPECT_EQ(*urx.try_recv(), 1);
    EXPECT_TRUE(co_await waker.join());
  }());
}

}  // namespace
}  // namespace morvalen::rt
