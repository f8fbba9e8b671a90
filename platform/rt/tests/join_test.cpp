#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/rt/bounded.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/spawn_blocking.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "platform/rt/thread_channel.hpp"
#include "platform/rt/ticker.hpp"

namespace morvalen::rt {
namespace {

using namespace std::chrono_literals;
using testing::run;

TEST(Runtime, HasAtLeastTwoWorkersAndIsCurrentOnThem) {
  Runtime runtime({.worker_threads = 1});
  EXPECT_EQ(runtime.worker_count(), 2u);
  EXPECT_EQ(Runtime::current(), nullptr);
  Runtime* seen =
      run(runtime, []() -> asio::awaitable<Runtime*> { co_return Runtime::current(); }());
  EXPECT_EQ(seen, &runtime);
}

TEST(SpawnBlocking, ReturnsTheValueOrTheJoinErrorText) {
  Runtime runtime;
  auto value = run(runtime, [](Runtime* expected) -> asio::awaitable<Result<int>> {
    co_return co_await spawn_blocking(
        [expected] { return Runtime::current() == expected ? 42 : 0; });
  }(&runtime));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);

  auto failed = run(runtime, []() -> asio::awaitable<Result<std::string>> {
    co_return co_await spawn_blocking([]() -> std::string { throw std::runtime_error("boom"); });
  }());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Task join error: boom");

  auto odd = run(runtime, []() -> asio::awaitable<Result<void>> {
    co_return co_await spawn_blocking([] { throw 5; });
  }());
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "Task join error: unknown exception");
}

TEST(SpawnBlocking, OwnsItsCapturesUntilTheJobEnds) {
  Runtime runtime;
  auto shared = std::make_shared<std::string>("positions");
  auto r = run(runtime, [](std::shared_ptr<std::string> s) -> asio::awaitable<Result<size_t>> {
    auto call = [s] { return s->size(); };  // named: see spawn_blocking.hpp
    co_return co_await spawn_blocking(std::move(call));
  }(shared));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 9u);
  EXPECT_EQ(shared.use_count(), 1);  // every copy released, none twice
}

TEST(SpawnBlocking, ALongJobDoesNotStarveOthers) {
  Runtime runtime({.worker_threads = 2, .max_blocking_threads = 8});
  auto [stop_tx, stop_rx] = ThreadChannel<int>();
  // A stream consumer that holds its pool thread until told to stop.
  auto consumer = spawn(runtime, [rx = std::move(stop_rx)]() mutable -> asio::awaitable<int> {
    auto r = co_await spawn_blocking([&rx] { return rx.recv_for(20s).value_or(-1); });
    co_return r.value_or(-2);
  });
  std::vector<JoinHandle<Result<int>>> quick;
  for (int i = 0; i < 4; ++i)
    quick.push_back(spawn(runtime, [i]() -> asio::awaitable<Result<int>> {
      co_return co_await spawn_blocking([i] {
        std::this_thread::sleep_for(5ms);
        return i;
      });
    }));
  for (int i = 0; i < 4; ++i) {
    auto r = quick[i].wait_for(10s);
    ASSERT_TRUE(r && *r && **r);
    EXPECT_EQ(***r, i);
  }
  EXPECT_FALSE(consumer.is_finished());
  ASSERT_TRUE(stop_tx.send(9));
  auto r = consumer.wait_for(10s);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, 9);
}

// A start hook that throws is reported and the thread still runs the job it was started for.
TEST(BlockingPool, AThrowingStartHookNeitherEndsTheProcessNorLosesTheJob) {
  std::atomic<int> hooks{0};
  BlockingPool pool({.max_threads = 2, .idle_timeout = 1s, .on_thread_start = [&] {
                       ++hooks;
                       throw std::runtime_error("hook failed");
                     }});
  std::atomic<int> ran{0};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(pool.submit([&] { ++ran; }));
  auto until = std::chrono::steady_clock::now() + 10s;
  while (ran < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  pool.shutdown();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, 1);
  EXPECT_GE(hooks, 1);
  EXPECT_NE(err.find("[rt] blocking thread start hook threw: hook failed"), std::string::npos)
      << err;
}

TEST(BlockingPool, IdleThreadsRetire) {
  BlockingPool pool({.max_threads = 4, .idle_timeout = 20ms});
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(pool.submit([&] {
      std::this_thread::sleep_for(10ms);
      ++ran;
    }));
  EXPECT_GE(pool.thread_count(), 1u);
  auto until = std::chrono::steady_clock::now() + 10s;
  while ((ran < 3 || pool.thread_count() > 0) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(pool.thread_count(), 0u);
  // A retired pool still takes work.
  ASSERT_TRUE(pool.submit([&] { ++ran; }));
  pool.shutdown();
  EXPECT_EQ(ran, 4);
  EXPECT_FALSE(pool.submit([] {}));
}

TEST(JoinHandle, TaskErrorsBecomeJoinErrors) {
  Runtime runtime;
  auto h = spawn(runtime, []() -> asio::awaitable<int> {
    throw std::runtime_error("lost connection");
    co_return 1;
  });
  auto r = h.wait_for(10s);
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error(), "Task join error: lost connection");
  EXPECT_TRUE(h.is_finished());
  EXPECT_EQ(h.wait_for(0ms)->error(), "Task join error: result already taken");
}

TEST(JoinHandle, AbortCancelsAWaitingTask) {
  Runtime runtime;
  auto [tx, rx] = Bounded<int>(1);
  std::atomic<bool> after{false};
  auto h = spawn(runtime, [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    co_await rx.recv();  // nothing ever comes
    after = true;
  });
  EXPECT_FALSE(h.wait_for(20ms));
  h.abort();
  auto r = h.wait_for(10s);
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error(), "Task join error: task was cancelled");
  EXPECT_FALSE(after);
  EXPECT_TRUE(tx.is_closed());  // the task's receiver died with it
}

TEST(JoinHandle, AbortReachesTimersPoolWaitsAndFinishedTasks) {
  Runtime runtime;
  auto sleeper = spawn(runtime, []() -> asio::awaitable<void> { co_await sleep_for(30s); });
  // The pool job holds on until the abort is done, however late a loaded machine gets there.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto pooled = spawn(runtime, [release]() -> asio::awaitable<Result<int>> {
    auto job = [release] {
      for (int k = 0; k < 10'000 && !*release; ++k)
        std::this_thread::sleep_for(1ms);
      return 1;
    };
    co_return co_await spawn_blocking(std::move(job));
  });
  auto done = spawn(runtime, []() -> asio::awaitable<int> { co_return 3; });
  ASSERT_TRUE(done.wait_for(10s));
  std::this_thread::sleep_for(5ms);
  sleeper.abort();
  pooled.abort();
  done.abort();  // no effect once finished
  EXPECT_EQ(sleeper.wait_for(10s)->error(), "Task join error: task was cancelled");
  auto aborted = pooled.wait_for(10s);
  *release = true;
  ASSERT_TRUE(aborted && !*aborted);
  EXPECT_EQ(aborted->error(), "Task join error: task was cancelled");
}

TEST(JoinHandle, AbortBeforeTheTaskRuns) {
  Runtime runtime;
  for (int i = 0; i < 50; ++i) {
    auto h = spawn(runtime, []() -> asio::awaitable<void> { co_await sleep_for(30s); });
    h.abort();
    auto r = h.wait_for(10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error(), "Task join error: task was cancelled");
  }
}

TEST(JoinHandle, TimedJoinFromATask) {
  Runtime runtime;
  run(runtime, []() -> asio::awaitable<void> {
    auto slow = spawn([]() -> asio::awaitable<int> {
      co_await sleep_for(60ms);
      co_return 5;
    });
    auto early = co_await slow.join_for(5ms);
    EXPECT_FALSE(early);  // still running
    auto late = co_await slow.join_for(10s);
    EXPECT_TRUE(late && *late && **late == 5);
    // Joining a task that has ended returns at once.
    auto quick = spawn([]() -> asio::awaitable<void> { co_return; });
    EXPECT_TRUE(co_await quick.join());
  }());
}

TEST(JoinHandle, DroppedHandleDetaches) {
  Runtime runtime;
  auto [tx, rx] = Bounded<int>(1);
  spawn(runtime, [tx = tx]() mutable -> asio::awaitable<void> {
    co_await sleep_for(5ms);
    co_await tx.send(11);
  });
  EXPECT_EQ(*rx.recv_for(10s), 11);
}

TEST(Runtime, ShutdownDestroysSuspendedTasks) {
  auto [tx, rx] = Bounded<int>(1);
  std::optional<JoinHandle<void>> h;
  {
    Runtime runtime;
    h = spawn(runtime,
              [rx = std::move(rx)]() mutable -> asio::awaitable<void> { co_await rx.recv(); });
    EXPECT_FALSE(h->wait_for(10ms));
  }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(h->wait_for(0ms)->error(), "Task join error: task was cancelled");
}

}  // namespace
}  // namespace morvalen::rt
