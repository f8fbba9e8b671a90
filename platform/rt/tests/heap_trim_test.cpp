#include "platform/rt/heap_trim.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "platform/rt/blocking_pool.hpp"
#include "platform/rt/runtime.hpp"

namespace morvalen::rt {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

constexpr std::size_t kMiB = 1024 * 1024;

// Bytes the arenas hold from the system (their tops included).
std::size_t arena_bytes() {
  return mallinfo2().arena;
}

// What a busy burst leaves in the calling thread's arena: a large text freed (glibc raises its
// thresholds past it), then many blocks freed back into the arena's top, which stays.
void leave_a_large_top() {
  void* text = std::malloc(6 * kMiB);
  void* volatile keep = text;
  std::free(keep);
  std::vector<void*> blocks(2000);
  for (auto& b : blocks)
    b = std::malloc(4096);
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
    std::free(*it);
}

TEST(HeapTrim, AThreadGivesBackItsArenasTopOnlyWhenAsked) {
  if (kOwnAllocator)
    GTEST_SKIP() << "the sanitizer's allocator replaces glibc's arenas";
  std::size_t kept = 0, unasked = 0, asked = 0;
  bool first = false, again = true;
  std::thread worker([&] {
    (void)trim_if_asked();  // catch up with asks made before this thread
    leave_a_large_top();
    kept = arena_bytes();
    EXPECT_FALSE(trim_if_asked());
    unasked = arena_bytes();
    ask_threads_to_trim();
    first = trim_if_asked();
    asked = arena_bytes();
    again = trim_if_asked();
  });
  worker.join();
  EXPECT_EQ(unasked, kept);
  EXPECT_TRUE(first);
  EXPECT_FALSE(again);
  EXPECT_GE(kept - asked, 6 * kMiB);
}

TEST(HeapTrim, ArenasOfEndedThreadsAreGivenBack) {
  if (kOwnAllocator)
    GTEST_SKIP() << "the sanitizer's allocator replaces glibc's arenas";
  std::thread ended([] { leave_a_large_top(); });
  ended.join();
  const std::size_t kept = arena_bytes();
  trim_idle_arenas();
  EXPECT_GE(kept, arena_bytes() + 6 * kMiB);
}

TEST(HeapTrim, AnIdleBlockingThreadAskedToTrimHasDoneSoWhenItRetires) {
  if (kOwnAllocator)
    GTEST_SKIP() << "the sanitizer's allocator replaces glibc's arenas";
  BlockingPoolOptions options;
  options.idle_timeout = std::chrono::milliseconds(50);
  BlockingPool pool(options);
  std::size_t kept = 0;
  std::promise<void> ran;
  ASSERT_TRUE(pool.submit([&] {
    (void)trim_if_asked();
    leave_a_large_top();
    kept = arena_bytes();
    ran.set_value();
  }));
  ran.get_future().wait();
  ask_threads_to_trim();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool.thread_count() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(pool.thread_count(), 0u);
  EXPECT_GE(kept, arena_bytes() + 6 * kMiB);
}

TEST(HeapTrim, EveryWorkerOfTheRuntimeTrimsOnce) {
  for (std::size_t workers : {2u, 4u}) {
    SCOPED_TRACE(workers);
    Runtime runtime(RuntimeOptions{workers});
    ask_threads_to_trim();
    auto trimmed = trim_workers(runtime);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (trimmed->load() < workers && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(trimmed->load(), workers);
    // A second round without a new ask finds every worker done already.
    auto none = trim_workers(runtime);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(none->load(), 0u);
  }
}

}  // namespace
}  // namespace morvalen::rt
