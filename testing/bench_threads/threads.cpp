/*
 * Prepares a runtime's threads for measuring and adds up their CPU time. prepare_workers and
 * prepare_lane run take_this_thread on the threads themselves, since naming, pinning and finding
 * the clock all act on the calling thread. The clock ids they return can then be read from another
 * thread by cpu_seconds.
 */
#include "testing/bench_threads/threads.hpp"

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/post.hpp>

#include "platform/rt/lane.hpp"

namespace morvalen::testing {

namespace asio = boost::asio;

namespace {

// Runs `fn` once on each of a runtime's workers: one job per worker, each held until all have
// started, so each lands on a different thread. The jobs share the meeting point, so the last
// to wake may still look at it after this returns.
void on_each_worker(rt::Runtime& runtime, std::function<void()> fn) {
  struct Meeting {
    std::mutex m;
    std::condition_variable cv;
    std::size_t arrived = 0;
  };
  const std::size_t n = runtime.worker_count();
  auto meeting = std::make_shared<Meeting>();
  auto shared_fn = std::make_shared<std::function<void()>>(std::move(fn));
  // Calls of `fn` may overlap, so it must lock what it shares. Each job counts itself only after
  // its call has returned, so whatever `fn` refers to need only live until the wait below ends.
  // Calling this from one of the workers would block it for good: its own job could never arrive.
  for (std::size_t i = 0; i < n; ++i)
    asio::post(runtime.context(), [meeting, shared_fn, n] {
      (*shared_fn)();
      std::unique_lock lock(meeting->m);
      ++meeting->arrived;
      meeting->cv.notify_all();
      meeting->cv.wait(lock, [&] { return meeting->arrived == n; });
    });
  std::unique_lock lock(meeting->m);
  meeting->cv.wait(lock, [&] { return meeting->arrived == n; });
}

clockid_t this_thread_clock() {
  clockid_t id{};
  pthread_getcpuclockid(pthread_self(), &id);
  return id;
}

// Names and pins the calling thread; its CPU clock.
clockid_t take_this_thread(const std::vector<int>& cpus, const char* name) {
  pthread_setname_np(pthread_self(), name);
  // A refused pin is only reported; the thread keeps its former cores and is still measured.
  if (!pin_this_thread(cpus))
    std::fprintf(stderr, "cannot pin the %s thread\n", name);
  return this_thread_clock();
}

}  // namespace

bool parse_cpus(std::string_view text, std::vector<int>& out) {
  out.clear();
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    // At most three digits keeps atoi within int, and the CPU_SETSIZE check keeps CPU_SET inside
    // its set. On failure `out` keeps the numbers read so far: "6,x" leaves {6}.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != part.npos)
      return false;
    out.push_back(std::atoi(std::string(part).c_str()));
    if (out.back() >= CPU_SETSIZE)
      return false;
    text = comma == text.npos ? std::string_view() : text.substr(comma + 1);
  }
  return !out.empty();
}

bool pin_this_thread(const std::vector<int>& cpus) {
  if (cpus.empty())
    return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus)
    CPU_SET(c, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

std::vector<clockid_t> prepare_workers(rt::Runtime& runtime, const std::vector<int>& cpus,
                                       const char* name) {
  std::mutex m;
  std::vector<clockid_t> clocks;
  on_each_worker(runtime, [&] {
    clockid_t id = take_this_thread(cpus, name);
    // The workers get here at the same time, so the clocks stand in order of arrival, not by
    // worker.
    std::lock_guard lock(m);
    clocks.push_back(id);
  });
  return clocks;
}

clockid_t prepare_lane(rt::Runtime& runtime, const std::vector<int>& cpus, const char* name) {
  // `cpus` can be captured by reference because the wait below outlasts the job.
  auto job = rt::spawn_on_lane(runtime, [&cpus, name]() -> asio::awaitable<clockid_t> {
    co_return take_this_thread(cpus, name);
  });
  return *job.wait();
}

double cpu_seconds(const std::vector<clockid_t>& clocks) {
  double total = 0;
  for (clockid_t id : clocks) {
    // Zeroed so that a clock that cannot be read, such as that of an ended thread, adds nothing.
    timespec ts{};
    clock_gettime(id, &ts);
    total += static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
  return total;
}

double process_cpu_seconds() {
  timespec ts{};
  // Counts all threads of the process, also those no clock list holds.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace morvalen::testing
