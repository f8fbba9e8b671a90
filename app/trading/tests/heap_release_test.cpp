#include "app/trading/heap_release.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/rt/heap_trim.hpp"

namespace morvalen::app::trading {
namespace {

using std::chrono::seconds;

TEST(HeapRelease, ReleasesWhenALongListShrinksAndEveryFewSecondsForAWhile) {
  struct Case {
    const char* what;
    std::size_t before;
    std::size_t after;
    bool released;
  };
  const Case cases[] = {
      {"a busy day's orders gone", 5000, 0, true},
      {"under half of a long list left", 1000, 499, true},
      {"half of a long list left", 1000, 500, false},
      {"a short list emptied", 999, 0, false},
      {"a long list grown", 5000, 5001, false},
      {"a long list unchanged", 20000, 20000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeapRelease heap;
    const auto t0 = HeapRelease::Clock::time_point{} + seconds(100);
    EXPECT_EQ(heap.note_orders(c.before, c.after, t0), c.released);
    auto t = t0;
    int later = 0;
    for (int i = 0; i < HeapRelease::kLaterReleases + 5; ++i) {
      EXPECT_FALSE(heap.tick(t + HeapRelease::kLaterRelease - seconds(1)));
      t += HeapRelease::kLaterRelease;
      later += heap.tick(t) ? 1 : 0;
    }
    EXPECT_EQ(later, c.released ? HeapRelease::kLaterReleases : 0);
  }
}

TEST(HeapRelease, AReleaseAsksEveryOtherThreadToTrimItsArenaOnce) {
  std::promise<void> ready, released;
  auto released_f = released.get_future();
  bool asked = false, again = true;
  std::thread other([&] {
    (void)rt::trim_if_asked();  // catch up with asks made before this thread
    ready.set_value();
    released_f.wait();
    asked = rt::trim_if_asked();
    again = rt::trim_if_asked();
  });
  ready.get_future().wait();
  release_free_heap();
  released.set_value();
  other.join();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(again);
}

}  // namespace
}  // namespace morvalen::app::trading
