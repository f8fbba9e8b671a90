// Lag from a depth datagram to the ladder that shows it: a depth service on loopback sends
// datagrams at a fixed rate to the real QUIC depth client, whose depth channel feeds the real
// depth-update task; an emitter stamps each "depth-update" as it is handed over.
//
// A datagram's lag beyond the tick is the time from the first tick due after it was sent (or
// from its sending, when it was sent after the tick fell due and still made that emission) to
// the emission that first shows it. A datagram that missed its tick counts the whole period it
// waited, so a backlog shows as lag; the share of datagrams that missed their tick and how
// close before it the latest of them was sent tell a backlog from the transit time. A datagram
// counts as sent when the service hands it to its connection, so time spent in the service's
// own send queue (its congestion window full) counts as lag too. Reported: p50, p99 and max of
// that lag, the datagrams that never reached a ladder, and the share of one core taken by the
// pipeline's threads (the runtime's lane, where the client and the book's task run, and its
// workers; the service runs on a runtime of its own), the lane's share alone, the CPU time per
// datagram sent, and the service's share likewise. The process's CPU time that neither the
// pipeline's nor the service's threads account for is reported too, and a run in which it
// exceeds a few percent of a core fails: a thread of the pipeline would then go uncounted.
//
// The remote service runs on a machine of its own in production. To model that, its threads
// and the pipeline's can be pinned to separate cores:
//   app_depth_lag_bench --service_cpus=5 --pipeline_cpus=6,7 [benchmark flags]
// Without them every thread runs wherever the process may (the cores it was started on).
// --run_seconds=N sets how long the service sends at each rate (default 10).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/backend/backend_state.hpp"
#include "app/market_data/depth_update_task.hpp"
#include "brellix/quic_client/quic_client.hpp"
#include "platform/rt/lane.hpp"
#include "platform/rt/rt.hpp"
#include "testing/bench_threads/bench_main.hpp"
#include "testing/bench_threads/threads.hpp"
#include "testing/fake_depth/fake_quic_service.hpp"
#include "testing/fake_depth/msgpack_writer.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace {

namespace asio = boost::asio;
namespace rt = morvalen::rt;
namespace md = morvalen::app::market_data;
namespace mt = morvalen::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLevels = 10;  // bid rows the service cycles through; all fit the default depth
// How long the service sends at each rate. A ladder goes out every 100 ms and every datagram
// sent before a tick shares that tick's wake-up, so a run of N seconds holds only 10 N groups of
// lag: at 3 s the p99 is the single worst wake-up of the run; at 10 s it is about the 99th
// percentile of the wake-ups, which is what a p99 of the lag is meant to say.
std::chrono::seconds g_run_time{10};

// Keeps the time and text of every "depth-update"; stamps before anything else is done.
class StampingEmitter final : public morvalen::shell::Emitter {
 public:
  struct Stamp {
    Clock::time_point at;
    std::string json;
  };
  std::size_t window_count() const override { return 1; }
  std::vector<Stamp> take() {
    std::lock_guard lock(m_);
    return std::move(stamps_);
  }

 protected:
  morvalen::Result<void, std::string> deliver_to(std::string_view, std::string_view event,
                                                 std::string_view json) override {
    const auto now = Clock::now();
    if (event == "depth-update") {
      std::lock_guard lock(m_);
      stamps_.push_back({now, std::string(json)});
    }
    return {};
  }
  morvalen::Result<void, std::string> deliver_all(std::string_view, std::string_view) override {
    return {};
  }

 private:
  std::mutex m_;
  std::vector<Stamp> stamps_;
};

// The steady tick with the first due time written down, so every later one is known.
class GridClock final : public md::TickClock {
 public:
  std::unique_ptr<md::TickSource> ticker(asio::any_io_executor executor,
                                         Clock::duration period) override {
    auto source = md::steady_tick_clock()->ticker(std::move(executor), period);
    start_ = Clock::now();  // the steady ticker's first tick is due at its creation
    period_ = period;
    return source;
  }
  // The first grid point at or after `t`.
  Clock::time_point due_after(Clock::time_point t) const {
    return rt::Ticker::first_at_or_after(start_, t, period_);
  }
  Clock::time_point due_before(Clock::time_point t) const {
    if (t <= start_)
      return start_;
    return start_ + ((t - start_) / period_) * period_;
  }

 private:
  Clock::time_point start_{};
  Clock::duration period_{1};
};

// CPU share of one core, beyond the pipeline's and the service's threads, that fails a run.
constexpr double kUncountedShare = 0.03;

// Cores given on the command line ("5" or "6,7"); empty: the threads stay unpinned.
std::vector<int> g_service_cpus;
std::vector<int> g_pipeline_cpus;

double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[i];
}

void BM_DepthDatagramToLadder(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  rt::Runtime service_runtime(rt::RuntimeOptions{2});
  rt::Runtime pipeline(rt::RuntimeOptions{2});
  const std::vector<clockid_t> service_clocks =
      mt::prepare_workers(service_runtime, g_service_cpus, "service");
  std::vector<clockid_t> clocks = mt::prepare_workers(pipeline, g_pipeline_cpus, "pipeline");
  // The client and the book's task run on the lane: its thread is the pipeline's busiest.
  const clockid_t lane = mt::prepare_lane(pipeline, g_pipeline_cpus, "pipeline-lane");
  clocks.push_back(lane);

  mt::FakeQuicService service(service_runtime, brellix::kDepthServiceAlpn);
  // Send time of datagram seq (1-based; index 0 unused).
  const auto expected =
      static_cast<std::size_t>(rate * static_cast<double>(g_run_time.count() + 1)) + 16;
  std::vector<Clock::time_point> sent_at(expected + 1);
  std::atomic<std::uint64_t> sent{0};
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  rt::spawn(service_runtime, [&]() -> asio::awaitable<void> {
    auto conn = co_await service.accept();
    if (!conn)
      co_return;
    auto control = co_await mt::accept_control(*conn);
    if (!control) {
      done = true;
      co_return;
    }
    (void)co_await mt::read_line(control->stream);  // the subscription
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (!go) {
      tick.expires_after(1ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
    const auto start = Clock::now();
    std::uint64_t seq = 0;
    while (Clock::now() - start < g_run_time && seq < expected) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const auto due =
          std::min<std::uint64_t>(static_cast<std::uint64_t>(elapsed * rate), expected);
      while (seq < due) {
        const std::uint64_t n = seq + 1;
        const auto position = static_cast<std::int32_t>(seq % kLevels);
        // Insert each row once, then update it; its size is the sequence number, so the
        // ladder's largest size names the last datagram it holds.
        const std::int32_t op = seq < kLevels ? 0 : 1;
        auto d = mt::depth_envelope(n, "AAPL", position, op, "bid", 100.0 - position * 0.01,
                                    static_cast<std::int64_t>(n), "X");
        sent_at[n] = Clock::now();
        if (!mt::send_datagram(*conn, d))
          break;  // the congestion window is full: try again shortly
        seq = n;
      }
      sent = seq;
      tick.expires_after(100us);
      co_await tick.async_wait(asio::use_awaitable);
    }
    done = true;
    co_await conn->wait_closed();
  });

  auto emitter = std::make_shared<StampingEmitter>();
  auto grid = std::make_shared<GridClock>();
  auto backend = morvalen::app::make_backend_state(morvalen::core::Morvalen2Config{});
  rt::Watch<bool> stop(false);
  brellix::QuicDepthOptions options;
  options.ca_file = mt::test_ca_file();
  auto started = rt::spawn(pipeline, [&]() -> asio::awaitable<void> {
    auto handle = brellix::start_quic_depth_client(service.url(), "AAPL", std::string("bench"),
                                                   false, false, stop.rx, options);
    // With the client's connected flag and on the lane, as a depth-service connection runs in
    // the program.
    rt::spawn_on_lane(md::depth_update_task(emitter, backend, std::move(handle.depth_rx), stop.rx,
                                            grid, handle.connected));
    co_return;
  });
  (void)started.wait();

  double cpu = 0;
  double lane_cpu = 0;
  double service_cpu = 0;
  double process_cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpu0 = mt::cpu_seconds(clocks);
    const double lane_cpu0 = mt::cpu_seconds({lane});
    const double service_cpu0 = mt::cpu_seconds(service_clocks);
    const double process_cpu0 = mt::process_cpu_seconds();
    const auto t0 = Clock::now();
    go = true;
    while (!done)
      std::this_thread::sleep_for(10ms);
    // Two more periods, so the last datagrams reach a ladder.
    std::this_thread::sleep_for(md::kEmitPeriod * 2);
    cpu = mt::cpu_seconds(clocks) - cpu0;
    lane_cpu = mt::cpu_seconds({lane}) - lane_cpu0;
    service_cpu = mt::cpu_seconds(service_clocks) - service_cpu0;
    process_cpu = mt::process_cpu_seconds() - process_cpu0;
    wall = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  stop.tx.send(true);

  // Which datagrams each ladder first shows, and their lag beyond the tick.
  std::vector<double> lag_us;
  // How late each emission came after its tick fell due. Every datagram sent before a tick
  // shares that tick's delay, and a run holds only some 30 ticks, so one late wake-up of the
  // task moves the p99 of the datagrams' lag by itself: this tells such a wake-up from transit.
  std::vector<double> tick_delay_us;
  std::uint64_t shown = 0;
  std::uint64_t missed = 0;   // shown only after the tick due after their sending
  double missed_lead_us = 0;  // how long before that tick the latest of them was sent
  for (const auto& stamp : emitter->take()) {
    auto payload = nlohmann::json::parse(stamp.json, nullptr, false);
    if (payload.is_discarded())
      continue;
    std::uint64_t last = 0;
    for (const auto& level : payload["bids"])
      last = std::max<std::uint64_t>(last, level["total_size"].get<std::uint64_t>());
    last = std::min<std::uint64_t>(last, sent);
    const Clock::time_point due = grid->due_before(stamp.at);
    tick_delay_us.push_back(std::chrono::duration<double, std::micro>(stamp.at - due).count());
    for (std::uint64_t n = shown + 1; n <= last; ++n) {
      const Clock::time_point from = sent_at[n] > due ? sent_at[n] : grid->due_after(sent_at[n]);
      if (from < due) {
        ++missed;
        missed_lead_us = std::max(
            missed_lead_us, std::chrono::duration<double, std::micro>(from - sent_at[n]).count());
      }
      lag_us.push_back(std::chrono::duration<double, std::micro>(stamp.at - from).count());
    }
    shown = std::max(shown, last);
  }

  state.counters["sent_per_s"] =
      static_cast<double>(sent) / std::chrono::duration<double>(g_run_time).count();
  state.counters["lag_p50_us"] = percentile(lag_us, 0.50);
  state.counters["lag_p99_us"] = percentile(lag_us, 0.99);
  state.counters["lag_max_us"] =
      lag_us.empty() ? 0 : *std::max_element(lag_us.begin(), lag_us.end());
  state.counters["tick_delay_p50_us"] = percentile(tick_delay_us, 0.50);
  state.counters["tick_delay_max_us"] =
      tick_delay_us.empty() ? 0 : *std::max_element(tick_delay_us.begin(), tick_delay_us.end());
  state.counters["missed_tick_pct"] = sent ? 100.0 * static_cast<double>(missed) / sent : 0;
  state.counters["missed_lead_max_us"] = missed_lead_us;
  state.counters["never_shown"] = static_cast<double>(sent - shown);
  state.counters["pipeline_cpu_share"] = wall > 0 ? cpu / wall : 0;  // of one core
  state.counters["lane_cpu_share"] = wall > 0 ? lane_cpu / wall : 0;
  state.counters["pipeline_cpu_us_per_update"] = sent ? cpu * 1e6 / static_cast<double>(sent) : 0;
  // The service's too: a service short of its own core holds datagrams back by itself.
  state.counters["service_cpu_share"] = wall > 0 ? service_cpu / wall : 0;
  // Everything else the process spent: this bench's own thread, mostly asleep.
  const double other = wall > 0 ? (process_cpu - cpu - service_cpu) / wall : 0;
  state.counters["uncounted_cpu_share"] = other;
  if (other > kUncountedShare)
    state.SkipWithError(
        "threads outside the pipeline and the service took CPU time: the "
        "pipeline's figure would not count every thread of it");
}

BENCHMARK(BM_DepthDatagramToLadder)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Arg(200'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return mt::run_benchmarks(
      argc, argv, g_run_time, 9999,
      {{"--service_cpus=", &g_service_cpus}, {"--pipeline_cpus=", &g_pipeline_cpus}});
}
