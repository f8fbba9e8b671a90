#include "platform/rt/heap_trim.hpp"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "platform/rt/runtime.hpp"

namespace morvalen::rt {

namespace {

// Once a trim has set them, glibc keeps these instead of its own moving thresholds: the
// ceiling its rule moves towards as ever larger texts are freed, so later busy days keep
// their texts in the arenas (no fresh pages per update) and no top is trimmed between
// releases. Lower values cost 20,000 orders' texts fresh pages on every update.
constexpr int kBusyMmapThreshold = 32 * 1024 * 1024;
constexpr int kBusyTrimThreshold = 64 * 1024 * 1024;
// A block at least this large, freed, makes glibc try to trim the arena it came from; below
// the smallest mmap threshold, so it always comes from the arena.
constexpr std::size_t kTrimBlock = 64 * 1024;
// Threads that hold an idle arena each at once; more idle arenas wait for the next release.
// Where fewer are idle, the rest make an arena of their own, idle from then on.
constexpr int kIdleArenaThreads = 4;
constexpr auto kWorkerWait = std::chrono::milliseconds(20);

std::atomic<std::uint64_t> g_asked{0};
thread_local std::uint64_t t_trimmed = 0;
std::mutex g_thresholds;

}  // namespace

void trim_own_arena() {
  // The low threshold holds only for this thread's free: other trims wait for the lock.
  std::lock_guard lock(g_thresholds);
  mallopt(M_MMAP_THRESHOLD, kBusyMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, 0);
  void* block = std::malloc(kTrimBlock);
  // The pointer escapes through a volatile, so the pair is not optimised away.
  void* volatile kept = block;
  std::free(kept);
  mallopt(M_TRIM_THRESHOLD, kBusyTrimThreshold);
}

namespace {

struct WorkerRound {
  std::size_t workers;
  std::atomic<std::size_t> trimmed{0};
  std::mutex m;
  std::condition_variable cv;
  std::size_t arrived = 0;
};

}  // namespace

void ask_threads_to_trim() {
  g_asked.fetch_add(1);
}

bool trim_if_asked() {
  const std::uint64_t asked = g_asked.load(std::memory_order_relaxed);
  if (asked == t_trimmed)
    return false;
  t_trimmed = asked;
  trim_own_arena();
  return true;
}

void trim_idle_arenas() {
  std::mutex m;
  std::condition_variable cv;
  int trimmed = 0;
  std::vector<std::thread> threads;
  threads.reserve(kIdleArenaThreads);
  for (int i = 0; i < kIdleArenaThreads; ++i) {
    threads.emplace_back([&] {
      trim_own_arena();
      // Each keeps its arena until all have trimmed, so no two trim the same one.
      std::unique_lock lock(m);
      if (++trimmed == kIdleArenaThreads)
        cv.notify_all();
      cv.wait(lock, [&] { return trimmed == kIdleArenaThreads; });
    });
  }
  for (auto& t : threads)
    t.join();
}

std::shared_ptr<const std::atomic<std::size_t>> trim_workers(Runtime& runtime) {
  auto round = std::make_shared<WorkerRound>();
  round->workers = runtime.worker_count();
  for (std::size_t i = 0; i < round->workers; ++i) {
    boost::asio::post(runtime.context(), [round] {
      if (trim_if_asked())
        round->trimmed.fetch_add(1);
      // Each visit holds its worker until all have begun, so each lands on a worker of its
      // own; a worker busy for longer is left for the next ask.
      std::unique_lock lock(round->m);
      if (++round->arrived == round->workers)
        round->cv.notify_all();
      else
        round->cv.wait_for(lock, kWorkerWait, [&] { return round->arrived == round->workers; });
    });
  }
  // The count lives as long as the round, which the visits keep.
  return std::shared_ptr<const std::atomic<std::size_t>>(round, &round->trimmed);
}

}  // namespace morvalen::rt
