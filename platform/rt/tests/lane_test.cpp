#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/rt/bounded.hpp"
#include "platform/rt/detail/lane_service.hpp"
#include "platform/rt/lane.hpp"
#include "platform/rt/spawn_blocking.hpp"
#include "platform/rt/tests/test_util.hpp"

namespace morvalen::rt {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::thread::id thread;
  Runtime* runtime = nullptr;
};

asio::awaitable<Seen> where_am_i() {
  co_return Seen{std::this_thread::get_id(), Runtime::current()};
}

TEST(Lane, EveryTaskRunsOnItsOneThreadWhichKnowsTheRuntime) {
  Runtime runtime;
  std::vector<JoinHandle<Seen>> handles;
  for (int i = 0; i < 8; ++i)
    handles.push_back(spawn_on_lane(runtime, where_am_i()));
  std::optional<std::thread::id> lane;
  for (auto& h : handles) {
    auto r = h.wait_for(10s);
    ASSERT_TRUE(r && *r);
    const Seen seen = std::move(*r).value();
    EXPECT_EQ(seen.runtime, &runtime);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    if (!lane)
      lane = seen.thread;
    EXPECT_EQ(seen.thread, *lane);
  }
  // What a lane task spawns goes to the workers; its pool calls to the pool.
  auto others = testing::run(runtime, [&]() -> asio::awaitable<std::vector<std::thread::id>> {
    auto h = spawn_on_lane(runtime, [&]() -> asio::awaitable<std::vector<std::thread::id>> {
      auto spawned = spawn(where_am_i());
      Seen worker = (co_await spawned.join()).value();
      auto pooled = co_await spawn_blocking([] { return std::this_thread::get_id(); });
      co_return std::vector<std::thread::id>{std::this_thread::get_id(), worker.thread,
                                             pooled.value()};
    });
    co_return (co_await h.join()).value();
  }());
  ASSERT_EQ(others.size(), 3u);
  EXPECT_EQ(others[0], *lane);
  EXPECT_NE(others[1], *lane);
  EXPECT_NE(others[2], *lane);
  EXPECT_NE(others[2], others[1]);
}

TEST(Lane, ItemsPassBothWaysBetweenTheLaneAndTheWorkers) {
  Runtime runtime;
  auto [to_lane, lane_rx] = Bounded<int>(4);
  auto [from_lane, back_rx] = Bounded<int>(4);
  auto echo = spawn_on_lane(
      runtime,
      [rx = std::move(lane_rx), tx = std::move(from_lane)]() mutable -> asio::awaitable<void> {
        while (auto v = co_await rx.recv())
          if (!co_await tx.send(*v * 2))
            co_return;
      });
  auto sum = testing::run(
      runtime,
      [tx = std::move(to_lane), rx = std::move(back_rx)]() mutable -> asio::awaitable<int> {
        int total = 0;
        for (int i = 1; i <= 1000; ++i) {
          if (!co_await tx.send(i))
            co_return -1;
          total += *co_await rx.recv();
        }
        co_return total;
      }());
  EXPECT_EQ(sum, 1000 * 1001);
  EXPECT_TRUE(echo.wait_for(10s));
}

TEST(Lane, AbortCancelsAWaitingTask) {
  Runtime runtime;
  auto [tx, rx] = Bounded<int>(1);
  auto h = spawn_on_lane(
      runtime, [rx = std::move(rx)]() mutable -> asio::awaitable<void> { co_await rx.recv(); });
  EXPECT_FALSE(h.wait_for(10ms));
  h.abort();
  auto r = h.wait_for(10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error(), "Task join error: task was cancelled");
  EXPECT_TRUE(tx.is_closed());
}

TEST(Lane, ShutdownDestroysSuspendedTasks) {
  auto [tx, rx] = Bounded<int>(1);
  auto [tx2, rx2] = Bounded<int>(1);
  std::optional<JoinHandle<void>> on_lane;
  std::optional<JoinHandle<void>> on_worker;
  {
    Runtime runtime;
    on_lane = spawn_on_lane(
        runtime, [rx = std::move(rx)]() mutable -> asio::awaitable<void> { co_await rx.recv(); });
    on_worker = spawn(
        runtime, [rx = std::move(rx2)]() mutable -> asio::awaitable<void> { co_await rx.recv(); });
    EXPECT_FALSE(on_lane->wait_for(10ms));
  }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_TRUE(tx2.is_closed());
  EXPECT_EQ(on_lane->wait_for(0ms)->error(), "Task join error: task was cancelled");
  EXPECT_EQ(on_worker->wait_for(0ms)->error(), "Task join error: task was cancelled");
}

TEST(Lane, ARuntimeThatNeverUsesItHasNoLaneThread) {
  Runtime runtime;
  EXPECT_FALSE(asio::has_service<detail::LaneService>(runtime.context()));
}

}  // namespace
}  // namespace morvalen::rt
