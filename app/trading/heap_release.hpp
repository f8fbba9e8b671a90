#pragma once
// HeapRelease: gives the heap pages a busy day's order lists leave behind back to the system.
// glibc keeps freed pages for reuse, so without it the memory of thousands of orders stays
// with the process long after the lists that held them are gone. Released when a long list is
// replaced by a much shorter one, then every few seconds for a while, as the journal and the
// fronts work off the copies they still hold.

#include <chrono>
#include <cstddef>
#include <optional>

namespace morvalen::app::trading {

class HeapRelease {
 public:
  using Clock = std::chrono::steady_clock;

  // A list this long, replaced by one under half its length, is worth a release.
  static constexpr std::size_t kLongList = 1000;
  static constexpr Clock::duration kLaterRelease = std::chrono::seconds(3);
  static constexpr int kLaterReleases = 10;

  // The order count of the trading state before and after one event; true when this released.
  bool note_orders(std::size_t before, std::size_t after, Clock::time_point now);
  // After every event and every wait for one; true when a later release came due and ran.
  bool tick(Clock::time_point now);

 private:
  std::optional<Clock::time_point> due_;
  int left_ = 0;
};

// Hands the free pages of every heap arena back to the system, and asks the threads that own
// an arena (this one, the runtime's workers, every thread that checks in) to trim its top.
void release_free_heap();

}  // namespace morvalen::app::trading
