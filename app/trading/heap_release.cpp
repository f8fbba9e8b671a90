/*
 * Decides when freed heap pages go back to the system. note_orders releases at once and arms a
 * countdown that tick works off; both take the time from the caller.
 */
#include "app/trading/heap_release.hpp"

#include <malloc.h>

#include "platform/rt/heap_trim.hpp"
#include "platform/rt/runtime.hpp"

namespace morvalen::app::trading {

bool HeapRelease::note_orders(std::size_t before, std::size_t after, Clock::time_point now) {
  // Going from 1000 orders to 499 releases, since 998 is below 1000; going to 500 does not.
  if (before < kLongList || after * 2 >= before)
    return false;
  release_free_heap();
  due_ = now + kLaterRelease;
  left_ = kLaterReleases;
  return true;
}

bool HeapRelease::tick(Clock::time_point now) {
  if (!due_ || now < *due_)
    return false;
  release_free_heap();
  // The next release is timed from this tick, not from the moment this one was due.
  if (--left_ > 0)
    due_ = now + kLaterRelease;
  else
    due_.reset();
  return true;
}

void release_free_heap() {
  rt::ask_threads_to_trim();
  malloc_trim(0);
  (void)rt::trim_if_asked();
  rt::trim_idle_arenas();
  if (rt::Runtime* runtime = rt::Runtime::current())
    (void)rt::trim_workers(*runtime);
}

}  // namespace morvalen::app::trading
