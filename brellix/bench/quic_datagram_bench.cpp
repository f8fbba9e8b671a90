// How many depth datagrams a second the QUIC depth client takes in: a sender on threads of its
// own (a thread that builds the datagrams and queues each millisecond's in one batch, and the
// service's runtime that packs, encrypts and sends them) offers them at a fixed rate (`rate`)
// or as fast as the connection takes them (rate 0), while the client's runtime runs the client
// and a consumer that drains the depth channel in batches on the lane, as the book's task does
// in the program.
//
// `delay_us` holds what the client sends back for that long before the service takes it in,
// as a path with that round trip would. With none (loopback's tens of microseconds) ngtcp2
// keeps the service's congestion window near 43 KB, 2.89 times its initial window, and the
// rate is that window over the round trip: the sender's limit, not the client's. A 2 ms path
// lets the window grow to what the rate needs.
//
// Reported beside each other, so the figure says whose ceiling it is:
//   sent_per_s          datagrams the sender handed to its connection, per second of sending
//   sender_cpu_share    the sending thread's CPU, in shares of one core; service_cpu_share the
//                       service's runtime (packing, encryption, the socket), likewise
//   sender_refused_pct  share of the datagrams it offered (in batches of what is due, a refused
//                       one offered again later) refused because its queue was full, i.e. the
//                       connection (its congestion window, opened by the client's
//                       acknowledgements) took no more: the sender waited on the client
//   received_per_s      rows the consumer took out of the depth channel, per second
//   client_cpu_share    the client's runtime (its lane, where the client and the consumer run,
//                       and its workers); lane_cpu_share the lane alone
//   client_cpu_us_per_datagram, lost (sent but never received), kernel_rcvbuf_drops (UDP
//                       datagrams the machine's sockets dropped for a full buffer meanwhile,
//                       the service's own socket included: acknowledgements lost there cost
//                       no datagram)
//   service_cwnd_kb, service_in_flight_kb, service_srtt_us, service_min_rtt_us, means of the
//                       service connection's congestion window, bytes in flight and smoothed
//                       round trip (its minimum round trip at the end), sampled every 5 ms;
//                       window_full_pct the share of samples with no room for another packet
// The client is the bottleneck when its lane is near one whole core while the sender has
// room left (each of its two parts well below a whole core).
//
//   brellix_quic_bench --sender_cpus=4,5 --client_cpus=6,7 [--run_seconds=3] [benchmark flags]
// pins the sender's and the client's threads to separate cores (the service runs on a machine
// of its own in production); without them every thread runs wherever the process may.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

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
namespace mt = morvalen::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<int> g_sender_cpus;
std::vector<int> g_client_cpus;
std::chrono::seconds g_run_time{3};
constexpr std::size_t kMaxBatch = 1024;

// UDP datagrams dropped by this machine's sockets for a full receive buffer, so far.
std::uint64_t udp_rcvbuf_errors() {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  while (std::getline(snmp, names)) {
    if (!names.starts_with("Udp: ") || !std::getline(snmp, values))
      continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "RcvbufErrors")
        return std::strtoull(value.c_str(), nullptr, 10);
  }
  return 0;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_QuicDepthDatagrams(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));  // 0: as fast as the connection takes
  const std::chrono::microseconds path_delay(state.range(1));
  rt::Runtime service_runtime(rt::RuntimeOptions{2});
  rt::Runtime client_runtime(rt::RuntimeOptions{2});
  const std::vector<clockid_t> service_clocks =
      mt::prepare_workers(service_runtime, g_sender_cpus, "service");
  std::vector<clockid_t> client_clocks =
      mt::prepare_workers(client_runtime, g_client_cpus, "client");
  const clockid_t lane = mt::prepare_lane(client_runtime, g_client_cpus, "client-lane");
  client_clocks.push_back(lane);

  mt::FakeQuicService service(service_runtime, brellix::kDepthServiceAlpn, 30'000ms, path_delay);
  // The service's side of the connection, once the client has subscribed; held until the end.
  std::mutex conn_mutex;
  std::optional<morvalen::quic::Connection> conn;
  std::atomic<bool> subscribed{false};
  std::atomic<bool> finished{false};
  auto service_task = rt::spawn(service_runtime, [&]() -> asio::awaitable<void> {
    auto c = co_await service.accept();
    if (!c)
      co_return;
    auto control = co_await mt::accept_control(*c);
    if (!control)
      co_return;
    (void)co_await mt::read_line(control->stream);  // the subscription
    {
      std::lock_guard lock(conn_mutex);
      conn = *c;
    }
    subscribed = true;
    asio::steady_timer wait(co_await asio::this_coro::executor);
    while (!finished) {
      wait.expires_after(10ms);
      co_await wait.async_wait(asio::use_awaitable);
    }
  });

  rt::Watch<bool> stop(false);
  brellix::QuicDepthOptions options;
  options.ca_file = mt::test_ca_file();
  auto started = rt::spawn(client_runtime, [&]() -> asio::awaitable<brellix::DepthClientHandle> {
    co_return brellix::start_quic_depth_client(service.url(), "AAPL", std::string("bench"), false,
                                               false, stop.rx, options);
  });
  auto handle = std::move(*started.wait());
  // The consumer: on the client's lane, a batch at a time.
  std::atomic<std::uint64_t> received{0};
  std::atomic<Clock::rep> last_row{0};
  auto consumer = rt::spawn_on_lane(client_runtime, [&]() -> asio::awaitable<void> {
    std::vector<brellix::BookLevelUpdate> rows;
    rows.reserve(brellix::kDepthChannelCapacity);
    while (auto first = co_await handle.depth_rx.recv()) {
      rows.clear();
      (void)handle.depth_rx.try_recv_many(rows, brellix::kDepthChannelCapacity);
      received.fetch_add(1 + rows.size(), std::memory_order_relaxed);
      last_row.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
  });
  for (int i = 0; i < 1000 && !subscribed; ++i)
    std::this_thread::sleep_for(10ms);
  // The tasks use this frame: they end before it does.
  auto end_tasks = [&] {
    finished = true;
    stop.tx.send(true);
    (void)consumer.wait();
    service_task.abort();
    (void)service_task.wait();
  };
  if (!subscribed) {
    state.SkipWithError("the client did not subscribe within 10 s");
    end_tasks();
    return;
  }
  std::optional<morvalen::quic::Connection> to_client;
  {
    std::lock_guard lock(conn_mutex);
    to_client = conn;
  }

  std::uint64_t sent = 0, attempts = 0, refused = 0, got = 0, drops = 0;
  // The service connection's congestion controller, sampled by the sender.
  struct {
    double cwnd = 0, in_flight = 0, srtt = 0, full = 0;
    std::uint64_t n = 0;
    std::chrono::nanoseconds min_rtt{0};
    void add(const morvalen::quic::ConnectionStats& s) {
      cwnd += static_cast<double>(s.cwnd);
      in_flight += static_cast<double>(s.bytes_in_flight);
      srtt += static_cast<double>(s.smoothed_rtt.count());
      full += s.bytes_in_flight + 1452 > s.cwnd ? 1 : 0;
      min_rtt = s.min_rtt;
      ++n;
    }
    double mean(double sum) const { return n ? sum / static_cast<double>(n) : 0; }
  } cc;
  double sender_cpu = 0, service_cpu = 0, client_cpu = 0, lane_cpu = 0;
  double sending = 0, receiving = 0;
  for (auto _ : state) {
    const std::uint64_t drops0 = udp_rcvbuf_errors();
    const std::uint64_t received0 = received;
    const double client_cpu0 = mt::cpu_seconds(client_clocks);
    const double lane_cpu0 = mt::cpu_seconds({lane});
    const double service_cpu0 = mt::cpu_seconds(service_clocks);
    const auto t0 = Clock::now();
    // The sender's own thread builds and queues; the service's runtime packs and sends.
    std::thread sender([&] {
      pthread_setname_np(pthread_self(), "sender");
      if (!mt::pin_this_thread(g_sender_cpus))
        std::fprintf(stderr, "cannot pin the sender thread\n");
      const double cpu0 = thread_cpu_seconds();
      std::uint64_t seq = 0;
      std::vector<morvalen::quic::Datagram> batch;
      auto next_sample = t0;
      for (std::int64_t step = 1; Clock::now() - t0 < g_run_time; ++step) {
        if (Clock::now() >= next_sample) {
          cc.add(to_client->stats());
          next_sample += 5ms;
        }
        const std::uint64_t due =
            rate > 0 ? static_cast<std::uint64_t>(rate * seconds(Clock::now() - t0))
                     : seq + kMaxBatch;
        // What is due goes to the connection in one batch, under one lock.
        batch.clear();
        for (std::uint64_t k = seq; k < due && batch.size() < kMaxBatch; ++k)
          batch.push_back(mt::depth_envelope(k + 1, "AAPL", static_cast<std::int32_t>(k % 10), 1,
                                             k % 2 ? "ask" : "bid", 100.0 + (k % 10) * 0.01, 100,
                                             "X"));
        attempts += batch.size();
        auto queued = to_client->send_datagrams(batch);
        const std::size_t n = queued ? *queued : 0;
        refused += batch.size() - n;  // the queue is full: the connection takes no more for now
        seq += n;
        if (rate > 0)
          std::this_thread::sleep_until(t0 + step * 1ms);
        else if (seq < due)
          std::this_thread::sleep_for(20us);
      }
      sent = seq;
      sending = seconds(Clock::now() - t0);
      sender_cpu = (thread_cpu_seconds() - cpu0) / sending;
    });
    sender.join();
    service_cpu = (mt::cpu_seconds(service_clocks) - service_cpu0) / sending;
    // The rows still on their way come out; then the client's figures.
    std::uint64_t before = 0;
    do {
      before = received;
      std::this_thread::sleep_for(200ms);
    } while (received != before);
    receiving = seconds(Clock::time_point(Clock::duration(last_row.load())) - t0);
    client_cpu = (mt::cpu_seconds(client_clocks) - client_cpu0) / receiving;
    lane_cpu = (mt::cpu_seconds({lane}) - lane_cpu0) / receiving;
    got = received - received0;
    drops = udp_rcvbuf_errors() - drops0;
  }
  to_client.reset();
  end_tasks();

  state.counters["sent_per_s"] = static_cast<double>(sent) / sending;
  state.counters["sender_cpu_share"] = sender_cpu;
  state.counters["service_cpu_share"] = service_cpu;
  state.counters["sender_refused_pct"] =
      attempts ? 100.0 * static_cast<double>(refused) / static_cast<double>(attempts) : 0;
  state.counters["received_per_s"] = receiving > 0 ? static_cast<double>(got) / receiving : 0;
  state.counters["client_cpu_share"] = client_cpu;
  state.counters["lane_cpu_share"] = lane_cpu;
  state.counters["client_cpu_us_per_datagram"] =
      got ? client_cpu * receiving * 1e6 / static_cast<double>(got) : 0;
  state.counters["lost"] = static_cast<double>(sent) - static_cast<double>(got);
  state.counters["kernel_rcvbuf_drops"] = static_cast<double>(drops);
  state.counters["service_cwnd_kb"] = cc.mean(cc.cwnd) / 1000;
  state.counters["service_in_flight_kb"] = cc.mean(cc.in_flight) / 1000;
  state.counters["service_srtt_us"] = cc.mean(cc.srtt) / 1000;
  state.counters["service_min_rtt_us"] = static_cast<double>(cc.min_rtt.count()) / 1000;
  state.counters["window_full_pct"] = 100 * cc.mean(cc.full);
}

// Second argument: the path's delay in microseconds (see the top of this file).
BENCHMARK(BM_QuicDepthDatagrams)
    ->ArgNames({"rate", "delay_us"})
    ->ArgsProduct({{50'000, 200'000, 600'000, 0}, {0, 2'000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return mt::run_benchmarks(
      argc, argv, g_run_time, 999,
      {{"--sender_cpus=", &g_sender_cpus}, {"--client_cpus=", &g_client_cpus}});
}
